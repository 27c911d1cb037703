// The tests' temporary directory: a fresh directory under the system's temporary directory
// (TMPDIR), removed with everything in it by the bytes of the names in it. The tests of raw
// names make entries whose names are no valid UTF-8, and tests take the owner's permissions
// away from directories; neither keeps the tree from going. Qt's QTemporaryDir removes through
// text paths and gives up on such names, leaving the tree behind, so the Qt tests use this one
// too.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support {

// Removes path and everything below it, names taken as bytes, links removed and never
// followed; directories whose owner's permissions a test took away get them back first.
// True when nothing is left at path.
inline bool RemoveTree(const std::filesystem::path& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::symlink_status(path, error).type() == fs::file_type::directory) {
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
        for (const fs::directory_entry& entry : fs::directory_iterator(path, error))
            RemoveTree(entry.path());
    }
    fs::remove(path, error);
    return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

class TempDir {
public:
    TempDir()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillmere-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() { RemoveTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Names of every entry, hidden ones included, sorted.
    std::set<std::string> Entries() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.insert(entry.path().filename().string());
        return names;
    }

private:
    std::filesystem::path path_;
};

}  // namespace test_support
