// The usable-memory figure. A control group's limit is read for the group and each group
// above it, since a limit on any of them holds for the process; "max" means no limit. The
// files are read with plain system calls, and any failure to read one (a missing file, a
// directory in its place, an I/O error) counts as no limit rather than an error.
#include "system/UsableMemory.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <sstream>
#include <string_view>

namespace UsableMemory {
namespace {

// The whole text of a small file; false when it cannot be opened or a read fails.
bool ReadWholeFile(const std::string& path, std::string& text)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    text.clear();
    char buffer[4096];
    bool complete = false;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            complete = got == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return complete;
}

// The limit in one group's file; 0 when the file is missing, says "max" or cannot be read.
std::uint64_t LimitIn(const std::string& file)
{
    std::string text;
    if (!ReadWholeFile(file, text))
        return 0;
    // One number, then a line break.
    const std::size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string::npos)
        return 0;
    const std::size_t stop = std::min(text.find_first_of(" \t\n", start), text.size());
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + stop, bytes);
    if (error != std::errc() || end != text.data() + stop)
        return 0;
    return bytes;
}

// The smaller of two limits, 0 standing for none.
std::uint64_t Smaller(std::uint64_t a, std::uint64_t b)
{
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    return std::min(a, b);
}

// The smallest limit in fileName of the group at path (below mount) and the groups above it.
std::uint64_t LimitOnPath(const std::string& mount, std::string path, const std::string& fileName)
{
    std::uint64_t limit = 0;
    for (;;) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const std::string directory = path == "/" ? mount : mount + path;
        limit = Smaller(limit, LimitIn(directory + "/" + fileName));
        if (path.empty() || path == "/")
            return limit;
        path.erase(path.rfind('/') == 0 ? 1 : path.rfind('/'));
    }
}

bool NamesMemoryController(std::string_view controllers)
{
    while (!controllers.empty()) {
        const std::size_t comma = controllers.find(',');
        if (controllers.substr(0, comma) == "memory")
            return true;
        if (comma == std::string_view::npos)
            return false;
        controllers.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::uint64_t PhysicalBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::uint64_t ControlGroupLimit(const std::string& groups, const std::string& root)
{
    std::uint64_t limit = 0;
    std::istringstream lines(groups);
    std::string line;
    // Each line: hierarchy id, controllers separated by commas, the group's path.
    while (std::getline(lines, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string_view id = std::string_view(line).substr(0, first);
        const std::string_view controllers =
            std::string_view(line).substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            limit = Smaller(limit, LimitOnPath(root, path, "memory.max"));
            limit = Smaller(limit, LimitOnPath(root + "/unified", path, "memory.max"));
        } else if (NamesMemoryController(controllers)) {
            limit = Smaller(limit, LimitOnPath(root + "/memory", path, "memory.limit_in_bytes"));
        }
    }
    return limit;
}

std::uint64_t ControlGroupLimitOf(const std::string& groupsFile, const std::string& root)
{
    std::string groups;
    if (!ReadWholeFile(groupsFile, groups))
        return 0;
    return ControlGroupLimit(groups, root);
}

}  // namespace UsableMemory

std::uint64_t UsableMemoryBytes()
{
    // Asking costs system calls and file reads, and a job asks once per picture.
    static const std::uint64_t bytes = [] {
        return UsableMemory::Smaller(
            UsableMemory::PhysicalBytes(),
            UsableMemory::ControlGroupLimitOf("/proc/self/cgroup", "/sys/fs/cgroup"));
    }();
    return bytes;
}

unsigned UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

void KeepFreedMemoryPerThread(std::size_t keptPerThread) noexcept
{
    constexpr auto kMostAnIntHolds = static_cast<std::size_t>(INT_MAX);
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
    mallopt(M_TRIM_THRESHOLD,
            static_cast<int>(std::clamp(keptPerThread, kLeastKeptPerThread, kMostAnIntHolds)));
}

void ReturnFreedMemory() noexcept
{
    malloc_trim(0);
}
