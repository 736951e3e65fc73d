#pragma once
#include <cstdio>
#include <string>

void load_configuration();
void save_configuration();

// Reads the 45 numbers from `f` over the current values, as load_configuration reads the file.
void read_configuration(std::FILE* f);

// The file's text as save_configuration writes it.
std::string configuration_text();

// Where the file is written, so tests can make the disk fail. The default writes to a
// temporary file beside encode.cfg and renames it over the old one when every byte is out.
struct config_file_system {
    virtual ~config_file_system() = default;
    // Writes `text` to `path` as a whole; false when any step failed (old file then intact).
    virtual bool write_whole(const std::string& path, const std::string& text) = 0;
};
void set_config_file_system(config_file_system* fs);  // nullptr: the default
