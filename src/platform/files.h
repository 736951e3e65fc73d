// Files on disk: a regular file read within limits, a file written whole and never left damaged.
#pragma once
#include <cstdio>
#include <string>

// Opens a regular file for reading; nullptr for anything else. A folder, a device or a pipe
// is no settings or help file, and a pipe with no writer must not hold the program up.
std::FILE* open_regular_file(const char* path);

// As open_regular_file, for a file of the user's own settings: a symbolic link is followed
// only where write_whole_file would follow it. Where another user could have put the link,
// nullptr with `refused` saying why; else `refused` is "".
std::FILE* open_own_file(const char* path, std::string& refused);

// The end of a temporary file's name, after the name of the file it replaces; six letters
// or digits follow. A leftover of a save that never finished is known by it.
inline constexpr const char* saving_suffix = ".saving-";

// Writes `text` as the whole of the file at `path`. Returns "" when every byte is on disk,
// else why not, in a few words ("permission denied: the folder is not writable").
//
// A symbolic link is followed and left as it is; the file it leads to is written. A link in a
// sticky folder that others may write is followed only when it is the user's own or the
// folder owner's, as the kernel's protected-symlinks rule has it; each link is read once, so
// a link swapped during the save cannot send the text elsewhere. The new text goes to a
// temporary file beside the file, given its owner, mode, ACL and extended attributes, that
// is renamed over it, so a full disk or a crash leaves the old file as it was. The file is
// written in place instead where a new file would not be the same file: other hard links
// share it, its owner or an attribute cannot be given to a new file, or the folder takes no
// new file. A file without write bits is not written, even by root. Leftover temporary files
// of earlier saves are removed.
std::string write_whole_file(const std::string& path, const std::string& text);
