// The one way every sync of the saves takes (SyncCalls.h).
#include "system/SyncCalls.h"

#include <cerrno>

#include <unistd.h>

namespace {

// call (fdatasync, fsync or syncfs) on fd, made again when a signal interrupts it.
int CallSync(int fd, int (*call)(int), int& refusal)
{
    while (call(fd) != 0) {
        if (errno == EINVAL || errno == ENOSYS) {
            refusal = errno;
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

}  // namespace

int SyncFileData(int fd, int& refusal)
{
    return CallSync(fd, ::fdatasync, refusal);
}

int SyncDirectoryEntries(int fd, int& refusal)
{
    return CallSync(fd, ::fsync, refusal);
}

int SyncFileSystem(int fd, int& refusal)
{
    return CallSync(fd, ::syncfs, refusal);
}
