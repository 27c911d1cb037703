// The owner, group and mode a replacing file takes over (OwnerAndMode.h).
#include "system/OwnerAndMode.h"

#include <fcntl.h>
#include <unistd.h>

OldFile OldFileAt(int directory, const std::string& entry)
{
    OldFile old;
    old.regular = ::fstatat(directory, entry.c_str(), &old.status, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISREG(old.status.st_mode);
    return old;
}

void TakeOwnerAndMode(int fd, const OldFile& old)
{
    if (!old.regular)
        return;
    // The group alone where the owner may not be given away.
    if (::fchown(fd, old.status.st_uid, old.status.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), old.status.st_gid) != 0) {
        // Neither: the new file keeps the process's owner and group.
    }
    if (::fchmod(fd, old.status.st_mode & 07777) != 0) {
        // A file system without modes: nothing to keep.
    }
}
