// The temporary directory of the Qt tests: a QTemporaryDir that removes its tree by the bytes of
// the names in it. QTemporaryDir removes through text paths, which cannot name an entry whose
// name is not valid in the locale's encoding (the tests of raw names make such entries): it
// gives up on them and leaves the tree behind in the system's temporary directory.
#pragma once

#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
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

class TemporaryDir : public QTemporaryDir {
public:
    using QTemporaryDir::QTemporaryDir;
    ~TemporaryDir()
    {
        // QTemporaryDir's own removal then finds nothing left to do.
        if (isValid() && autoRemove())
            RemoveTree(QFile::encodeName(path()).toStdString());
    }
    TemporaryDir(const TemporaryDir&) = delete;
    TemporaryDir& operator=(const TemporaryDir&) = delete;
};

}  // namespace test_support
