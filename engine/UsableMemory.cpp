// The usable-memory figure. A control group's limit is read for the group and each group
// above it, since a limit on any of them holds for the process; "max" means no limit.
#include "UsableMemory.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace UsableMemory {
namespace {

// The limit in one group's file; 0 when the file is missing, says "max" or cannot be read.
std::uint64_t LimitIn(const std::string& file)
{
    std::ifstream in(file);
    std::string text;
    if (!(in >> text))
        return 0;
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (error != std::errc() || end != text.data() + text.size())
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
        const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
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

}  // namespace UsableMemory

std::uint64_t UsableMemoryBytes()
{
    // Asking costs system calls and file reads, and a job asks once per picture.
    static const std::uint64_t bytes = [] {
        std::ifstream in("/proc/self/cgroup");
        const std::string groups((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return UsableMemory::Smaller(UsableMemory::PhysicalBytes(),
                                     UsableMemory::ControlGroupLimit(groups, "/sys/fs/cgroup"));
    }();
    return bytes;
}
