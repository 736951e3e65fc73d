#pragma once
#include <cstdio>

// Opens a regular file for reading; nullptr for anything else. A folder, a device or a pipe
// is no settings or help file, and a pipe with no writer must not hold the program up.
std::FILE* open_regular_file(const char* path);
