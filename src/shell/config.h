// The settings file encode.cfg: its 45 numbers read at start-up and written at exit.
#pragma once
#include <cstdio>
#include <string>

#include "platform/files.h"

// Reads encode.cfg over the defaults. A file that is missing, cannot be read or did not
// load cleanly is said on the plain console and waited out with a key.
void load_configuration();
// False when the file was not written (the operator has been told why). A file that could
// not be read at start-up is written only when the operator says so; one that did not load
// cleanly, or that another program changed since, is kept beside the new one.
bool save_configuration();
// Back to before the first load (tests).
void forget_configuration_load();

// How a reading ended: clean (the 45 numbers, or the file ended between two of them), or
// with what was wrong.
struct read_end {
    bool clean = true;
    std::string problem;
};
// Reads the 45 numbers from `f` over the current values, as load_configuration reads the file.
read_end read_configuration(std::FILE* f);

// The file's text as save_configuration writes it.
std::string configuration_text();

// Where the file is written, so tests can step in. The default is save_whole_file.
struct config_file_system {
    virtual ~config_file_system() = default;
    virtual save_result save(const std::string& path, const std::string& text, const save_care& care) = 0;
};
void set_config_file_system(config_file_system* fs);  // nullptr: the default
