// The settings file encode.cfg: its 45 numbers read at start-up and written at exit.
#pragma once
#include <cstdio>
#include <string>

void load_configuration();
// False when the file could not be written (the operator has been told why).
bool save_configuration();

// Reads the 45 numbers from `f` over the current values, as load_configuration reads the file.
void read_configuration(std::FILE* f);

// The file's text as save_configuration writes it.
std::string configuration_text();

// Where the file is written, so tests can step in. The default is write_whole_file.
struct config_file_system {
    virtual ~config_file_system() = default;
    // Writes `text` to `path` as a whole; "" when done, else why not (the old file then intact).
    virtual std::string write_whole(const std::string& path, const std::string& text) = 0;
};
void set_config_file_system(config_file_system* fs);  // nullptr: the default
