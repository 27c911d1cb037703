// The link of an unnamed file under its name, and the probe of the way it takes (UnnamedLink.h).
#include "system/UnnamedLink.h"

#include <cerrno>
#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

bool UnnamedFilesCanBeLinked()
{
    static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
    return linkable;
}

UnnamedLink::UnnamedLink(int dir)
    : byDescriptor_(::linkat(dir, "", dir, ".quillmere-link-probe", AT_EMPTY_PATH) != 0 &&
                    errno == EPERM)
{}

int UnnamedLink::Link(int fd, int dir, const char* name) const
{
    if (byDescriptor_)
        return ::linkat(fd, "", dir, name, AT_EMPTY_PATH);
    char self[sizeof "/proc/self/fd/" + std::numeric_limits<int>::digits10 + 2];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW);
}

const UnnamedLink& ProcessUnnamedLink(int probeDir)
{
    static const UnnamedLink link(probeDir);
    return link;
}
