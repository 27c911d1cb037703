// Deep trees for the walk. DeepTree is deeper than a path may be long: a chain of directories
// with long names, each holding one empty bitmap file (which converts to an empty output) named
// after its level (level1.bmp at the top), built and removed with relative steps (the full
// paths of its lower levels are too long for the system). The walk cannot open the first level
// whose path is too long. DirectoryChain is as deep as a path may be, level by level.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

class DeepTree {
public:
    static constexpr int kLevels = 30;
    static constexpr std::size_t kNameLength = 200;

    // Builds the chain in directory.
    explicit DeepTree(const std::filesystem::path& directory)
        : top_(directory), name_(kNameLength, 'd')
    {
        const auto previous = std::filesystem::current_path();
        std::filesystem::current_path(top_);
        for (int depth = 0; depth < kLevels; ++depth) {
            std::filesystem::create_directory(name_);
            std::filesystem::current_path(name_);
            std::ofstream("level" + std::to_string(depth + 1) + ".bmp");
        }
        std::filesystem::current_path(previous);
    }
    ~DeepTree()
    {
        // From halfway down, the rest of the chain has paths short enough to be removed.
        std::error_code ignored;
        const auto previous = std::filesystem::current_path();
        std::filesystem::current_path(top_, ignored);
        for (int depth = 0; depth < kLevels / 2; ++depth)
            std::filesystem::current_path(name_, ignored);
        std::filesystem::remove_all(name_, ignored);
        std::filesystem::current_path(previous, ignored);
        std::filesystem::remove_all(top_ / name_, ignored);
    }
    DeepTree(const DeepTree&) = delete;
    DeepTree& operator=(const DeepTree&) = delete;

    // The number of levels whose directory path stays below the system's limit.
    std::size_t ReadableLevels() const
    {
        const std::size_t top = top_.string().size();
        std::size_t levels = 0;
        while (top + (levels + 1) * (kNameLength + 1) + 1 < PATH_MAX)
            ++levels;
        return levels;
    }
    // The first directory the walk cannot open, as the walk names it.
    std::string FirstUnreadable() const
    {
        std::string path = top_.string();
        for (std::size_t i = 0; i <= ReadableLevels(); ++i)
            path += '/' + name_;
        return path;
    }

private:
    std::filesystem::path top_;
    std::string name_;
};

// A chain of directories with one-letter names, as deep as a path to a file at its bottom may
// be: some two thousand levels, far more than the descriptors a process usually may open. It is
// built relative to open directories (nothing changes the working directory) and removed from
// the bottom up, since a recursive removal holds a descriptor per level.
class DirectoryChain {
public:
    // Leaves room below the deepest directory for a file name of up to fileNameRoom bytes.
    explicit DirectoryChain(const std::filesystem::path& directory, std::size_t fileNameRoom = 16)
        : deepest_(directory.string())
    {
        const std::size_t room = PATH_MAX - 1 - fileNameRoom - 1;
        int fd = ::open(deepest_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (fd >= 0 && deepest_.size() + 2 <= room) {
            if (::mkdirat(fd, "d", 0700) != 0)
                break;
            const int below = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = below;
            deepest_ += "/d";
            ++levels_;
        }
        if (fd >= 0)
            ::close(fd);
    }
    ~DirectoryChain()
    {
        std::error_code ignored;
        std::string path = deepest_;
        for (std::size_t level = 0; level < levels_; ++level) {
            std::filesystem::remove_all(path, ignored);
            path.erase(path.size() - 2);
        }
    }
    DirectoryChain(const DirectoryChain&) = delete;
    DirectoryChain& operator=(const DirectoryChain&) = delete;

    std::size_t Levels() const { return levels_; }
    // The path of the bottom directory.
    const std::string& Deepest() const { return deepest_; }

private:
    std::string deepest_;
    std::size_t levels_ = 0;
};

}  // namespace test_support
