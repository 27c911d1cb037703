// What a file replacing an output takes over from it: an existing regular file's permission
// bits and, where the process may set them, its owner and group. A link's are not the file's:
// a new file replacing a link keeps its own. Owner and group go first, since changing them
// clears the set-user and set-group bits. A file system without modes or owners (exFAT, vfat)
// refuses the changes, and its files all look alike anyway: failures change nothing.
#pragma once

#include <string>

#include <sys/stat.h>

// What is at an output's name before its replacement.
struct OldFile {
    bool regular = false;  // a regular file, not a link nor anything else
    struct stat status{};
};

// The entry of the directory descriptor, not followed if it is a link.
OldFile OldFileAt(int directory, const std::string& entry);

// Gives the file fd the old file's owner, group and permission bits, where it is a regular
// file; nothing otherwise.
void TakeOwnerAndMode(int fd, const OldFile& old);
