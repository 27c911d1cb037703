#include "SourceScan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string_view>

namespace {

constexpr char kSeparator = '/';
constexpr std::string_view kOutputExtension = ".jpg";

// The name ends in a dot followed by b, m, p in any mix of letter case.
bool IsBmpName(std::string_view name) {
    if (name.size() < 4)
        return false;
    std::string_view tail = name.substr(name.size() - 4);
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); };
    return tail[0] == '.' && lower(tail[1]) == 'b' && lower(tail[2]) == 'm' && lower(tail[3]) == 'p';
}

bool IsDotOrDotDot(std::string_view name) {
    return name == "." || name == "..";
}

class PosixDirectoryReader final : public DirectoryReader {
public:
    PosixDirectoryReader(DIR* dir, std::string prefix) : dir_(dir), prefix_(std::move(prefix)) {}
    ~PosixDirectoryReader() override { closedir(dir_); }
    PosixDirectoryReader(const PosixDirectoryReader&) = delete;
    PosixDirectoryReader& operator=(const PosixDirectoryReader&) = delete;

    bool Next(DirectoryEntry& entry) override {
        const dirent* found = readdir(dir_);
        if (found == nullptr)
            return false;
        entry.name = found->d_name;
        entry.isDirectory = false;
        entry.isLinkToDirectory = false;
        switch (found->d_type) {
        case DT_DIR:
            entry.isDirectory = true;
            break;
        case DT_LNK:
            entry.isLinkToDirectory = TargetIsDirectory(entry.name, stat);
            break;
        case DT_UNKNOWN:
            // Some file systems do not report the type with the entry.
            entry.isDirectory = TargetIsDirectory(entry.name, lstat);
            if (!entry.isDirectory)
                entry.isLinkToDirectory = TargetIsDirectory(entry.name, stat);
            break;
        default:
            break;
        }
        return true;
    }

private:
    bool TargetIsDirectory(const std::string& name, int (*statFunction)(const char*, struct stat*)) const {
        struct stat info {};
        return statFunction((prefix_ + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    DIR* dir_;
    std::string prefix_;
};

class PosixDirectorySearch final : public DirectorySearch {
public:
    std::unique_ptr<DirectoryReader> Open(const std::string& directory) const override {
        DIR* dir = opendir(directory.c_str());
        if (dir == nullptr)
            return nullptr;
        std::string prefix = directory;
        if (prefix.empty() || prefix.back() != kSeparator)
            prefix += kSeparator;
        return std::make_unique<PosixDirectoryReader>(dir, std::move(prefix));
    }
};

void CollectInto(const std::string& prefix, const DirectorySearch& search,
                 std::vector<std::string>& sources) {
    std::unique_ptr<DirectoryReader> reader = search.Open(prefix);
    if (!reader)
        return;
    DirectoryEntry entry;
    while (reader->Next(entry)) {
        if (entry.isDirectory) {
            if (!IsDotOrDotDot(entry.name))
                CollectInto(prefix + entry.name + kSeparator, search, sources);
        } else if (!entry.isLinkToDirectory && IsBmpName(entry.name)) {
            sources.push_back(prefix + entry.name);
        }
    }
}

}  // namespace

const DirectorySearch& FileSystemSearch() {
    // Never destroyed: a job may still be scanning while the process ends.
    static const auto* const search = new PosixDirectorySearch;
    return *search;
}

std::vector<std::string> CollectBmpFiles(const std::string& directory, const DirectorySearch& search) {
    std::string prefix = directory;
    if (prefix.empty() || prefix.back() != kSeparator)
        prefix += kSeparator;
    std::vector<std::string> sources;
    CollectInto(prefix, search, sources);
    return sources;
}

std::string OutputFileName(const std::string& source, const std::string& outDir) {
    // Paths from the scan always hold a separator and end in ".bmp". For any other path the
    // whole text is taken as the file name, and a name without a dot keeps all of it.
    const std::size_t slash = source.rfind(kSeparator);
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash;
    std::size_t dot = source.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        dot = source.size();
    std::string output = outDir;
    if (slash == std::string::npos)
        output += kSeparator;
    output.append(source, nameStart, dot - nameStart);
    output += kOutputExtension;
    return output;
}
