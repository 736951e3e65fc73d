// Files on disk: a regular file read within limits, a file written whole and never left damaged.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <ctime>
#include <string>

// Opens a regular file for reading; nullptr for anything else. A folder, a device or a pipe
// is no settings or help file, and a pipe with no writer must not hold the program up.
std::FILE* open_regular_file(const char* path);

// The file a read found, so that a save can tell whether another program changed it since.
struct file_seen {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec modified{};
};

// As open_regular_file, for a file of the user's own settings, with links judged as
// write_whole_file judges them. nullptr with `refused` "" only when there is no such file;
// for every other failure nullptr with `refused` saying what failed (permission, too many
// open files, not a regular file, a link another user may have planted). `seen`, when
// given, is what was opened (exists false when there was no file).
std::FILE* open_own_file(const char* path, std::string& refused, file_seen* seen = nullptr);

// The end of a temporary file's name, after the name of the file it replaces; six letters
// or digits follow. A leftover of a save that never finished is known by it.
inline constexpr const char* saving_suffix = ".saving-";

// Where a save keeps a file beside the one it writes: NAME.bak, NAME.bak2 ... for the bytes
// of a file that did not load cleanly, NAME.other, NAME.other2 ... for a file another
// program put in its place since it was read. An earlier one is never replaced.
inline constexpr const char* kept_old_suffix = ".bak";
inline constexpr const char* kept_other_suffix = ".other";

struct save_care {
    // The file as it was read: a different file at the save (another inode, size or time,
    // or one where there was none) is another program's, and is kept beside.
    const file_seen* as_read = nullptr;
    // The old file's bytes are kept beside the new one.
    bool keep_old = false;
};

struct save_result {
    std::string refused;     // "" when the new text is on disk, else why not
    std::string kept_old;    // the path the old bytes are kept at, "" when none
    std::string kept_other;  // the path another program's file is kept at, "" when none
};

// Writes `text` as the whole of the file at `path`, keeping beside it what `care` asks.
// Nothing is written when what is to be kept cannot be.
//
// A symbolic link, in the last part of the path or in any folder on the way, is followed
// only where the kernel's protected-symlinks rule would follow it, whatever the system's
// setting: in a sticky folder that others may write, only the user's own link or the
// folder owner's. Each link is read once, so a link swapped during the save cannot send the
// text elsewhere. The new text goes to a temporary file beside the file, given its owner,
// mode, ACL and extended attributes, that is renamed over it, so a full disk or a crash
// leaves the old file as it was. The file is written in place instead where a new file
// would not be the same file: other hard links share it, its owner or an attribute cannot
// be given to a new file, or the folder takes no new file; memory stays bounded whatever
// the old file's size. A file without write bits is not written, even by root. Leftover
// temporary files of earlier saves are removed.
save_result save_whole_file(const std::string& path, const std::string& text, const save_care& care);

// save_whole_file keeping nothing beside: "" when every byte is on disk, else why not, in a
// few words ("permission denied: the folder is not writable").
std::string write_whole_file(const std::string& path, const std::string& text);
