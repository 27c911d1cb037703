// The removal of the hidden temporary files that killed jobs left (RemoveLeftoverTemporaries in
// OutputFile.h), told by what their names say (TemporaryNames.h) and by their age.
#include "system/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/OutputFailures.h"
#include "system/TemporaryNames.h"

namespace {

// A temporary name lives for the save of one file; one older than this no job still owns.
constexpr std::time_t kLeftoverAgeSeconds = 60 * 60;

// Whether a process of this boot with this id still runs; a process of another user counts.
bool Runs(const std::string& pid)
{
    long number = 0;
    for (const char c : pid) {
        if (c < '0' || c > '9' || number > 1 << 22)
            return true;  // not a process id of ours: leave it to the age
        number = number * 10 + (c - '0');
    }
    return number == 0 || ::kill(static_cast<pid_t>(number), 0) == 0 || errno == EPERM;
}

// Whether the entry name, of that status, is a temporary file of the program that no job can
// own any more. Names of earlier versions say nothing of their process: age alone.
bool Abandoned(std::string_view name, const struct stat& status)
{
    if (!S_ISREG(status.st_mode))
        return false;
    const std::optional<TemporaryName> parts = ParseTemporaryName(name);
    if (!parts)
        return false;
    const bool old = std::time(nullptr) - status.st_mtime > kLeftoverAgeSeconds;
    if (old || parts->boot.empty())
        return old;
    // Without a boot id on either side, a process id says nothing: age alone.
    if (parts->boot == UnknownBootTag() || ThisBootTag() == UnknownBootTag())
        return false;
    if (parts->boot != ThisBootTag())
        return true;  // made before this boot
    // This process's own are either being saved or were named when their removal failed.
    return parts->pid != std::to_string(::getpid()) && !Runs(parts->pid);
}

}  // namespace

std::vector<LeftTemporary> RemoveLeftoverTemporaries(const OutputDirectory& dir)
{
    std::vector<LeftTemporary> left;
    if (dir.Descriptor() < 0)
        return left;
    // The listing takes a descriptor of its own, which closedir closes.
    const int listingFd = ::openat(dir.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0)
        return left;
    DIR* listing = ::fdopendir(listingFd);
    if (listing == nullptr) {
        ::close(listingFd);
        return left;
    }
    std::string prefix = DirectoryText(dir);
    if (prefix.back() != '/')
        prefix += '/';
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!ParseTemporaryName(name))
            continue;
        struct stat status{};
        if (::fstatat(dir.Descriptor(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !Abandoned(name, status))
            continue;
        if (::unlinkat(dir.Descriptor(), entry->d_name, 0) != 0 && errno != ENOENT)
            left.push_back({prefix + entry->d_name, std::strerror(errno)});
    }
    ::closedir(listing);
    return left;
}
