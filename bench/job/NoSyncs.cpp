// The benchmark's own fdatasync, fsync and syncfs (NoSyncs.h). The C library's are found once
// with dlsym(RTLD_NEXT), the next definition after this executable's. The declarations of
// <unistd.h> are matched exactly, exception specification included.
#include "NoSyncs.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> syncsReachTheSystem{true};

using SyncCall = int (*)(int);

SyncCall Next(const char* name) noexcept
{
    return reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, name));
}

int PassOn(SyncCall next, int fd) noexcept
{
    if (!syncsReachTheSystem.load(std::memory_order_relaxed))
        return 0;
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd);
}

}  // namespace

void SetSyncsReachTheSystem(bool on) noexcept
{
    syncsReachTheSystem.store(on, std::memory_order_relaxed);
}

extern "C" int fdatasync(int fd)
{
    static const SyncCall next = Next("fdatasync");
    return PassOn(next, fd);
}

extern "C" int fsync(int fd)
{
    static const SyncCall next = Next("fsync");
    return PassOn(next, fd);
}

extern "C" int syncfs(int fd) noexcept(noexcept(::syncfs(0)))
{
    static const SyncCall next = Next("syncfs");
    return PassOn(next, fd);
}
