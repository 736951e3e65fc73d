// Files on disk: a regular file read within limits, a file written whole and never left damaged.
#pragma once
#include <cstdio>
#include <string>

// Opens a regular file for reading; nullptr for anything else. A folder, a device or a pipe
// is no settings or help file, and a pipe with no writer must not hold the program up.
std::FILE* open_regular_file(const char* path);

// The end of a temporary file's name, after the name of the file it replaces; six letters
// or digits follow. A leftover of a save that never finished is known by it.
inline constexpr const char* saving_suffix = ".saving-";

// Writes `text` as the whole of the file at `path`. Returns "" when every byte is on disk,
// else why not, in a few words ("permission denied: the folder is not writable").
//
// A symbolic link is followed and left as it is; the file it leads to is written. The new
// text goes to a temporary file beside it that is renamed over it, so a full disk or a crash
// leaves the old file as it was. The file is written in place instead where a new file would
// not be the same file: other hard links share it, its owner cannot be given to a new file,
// or the folder takes no new file. Leftover temporary files of earlier saves are removed.
std::string write_whole_file(const std::string& path, const std::string& text);
