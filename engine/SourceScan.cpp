#include "SourceScan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "Errors.h"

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
        // readdir gives null both at the end and on a failure; only a failure sets errno.
        errno = 0;
        const dirent* found = readdir(dir_);
        if (found == nullptr) {
            error_ = errno;
            return false;
        }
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

    int Error() const override { return error_; }

private:
    bool TargetIsDirectory(const std::string& name, int (*statFunction)(const char*, struct stat*)) const {
        struct stat info {};
        return statFunction((prefix_ + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    DIR* dir_;
    std::string prefix_;
    int error_ = 0;
};

class PosixDirectorySearch final : public DirectorySearch {
public:
    std::unique_ptr<DirectoryReader> Open(const std::string& directory, int& error) const override {
        DIR* dir = opendir(directory.c_str());
        if (dir == nullptr) {
            error = errno;
            return nullptr;
        }
        std::string prefix = directory;
        if (prefix.empty() || prefix.back() != kSeparator)
            prefix += kSeparator;
        return std::make_unique<PosixDirectoryReader>(dir, std::move(prefix));
    }
};

std::string Reason(int error) {
    return std::strerror(error);
}

// The directory a prefix names, as the user would write it: without the final separator.
std::string DirectoryName(const std::string& prefix) {
    if (prefix.size() > 1 && prefix.back() == kSeparator)
        return prefix.substr(0, prefix.size() - 1);
    return prefix;
}

// Walks the directory named by prefix into result. Returns 0, or the system's error number
// when the search could not start; a listing that breaks off is recorded as skipped here.
int CollectInto(const std::string& prefix, const DirectorySearch& search, ScanResult& result) {
    int openError = 0;
    std::unique_ptr<DirectoryReader> reader = search.Open(prefix, openError);
    if (!reader)
        return openError != 0 ? openError : EIO;
    DirectoryEntry entry;
    while (reader->Next(entry)) {
        if (entry.isDirectory) {
            if (IsDotOrDotDot(entry.name))
                continue;
            const std::string subdirectory = prefix + entry.name + kSeparator;
            if (const int error = CollectInto(subdirectory, search, result))
                result.skipped.push_back({DirectoryName(subdirectory), Reason(error)});
        } else if (!entry.isLinkToDirectory && IsBmpName(entry.name)) {
            result.sources.push_back(prefix + entry.name);
        }
    }
    if (const int error = reader->Error())
        result.skipped.push_back({DirectoryName(prefix), Reason(error)});
    return 0;
}

}  // namespace

const DirectorySearch& FileSystemSearch() {
    // Never destroyed: a job may still be scanning while the process ends.
    static const auto* const search = new PosixDirectorySearch;
    return *search;
}

ScanResult ScanBmpFiles(const std::string& directory, const DirectorySearch& search) {
    try {
        std::string prefix = directory;
        if (prefix.empty() || prefix.back() != kSeparator)
            prefix += kSeparator;
        ScanResult result;
        if (const int error = CollectInto(prefix, search, result)) {
            result.inputUnreadable = true;
            result.inputReason = Reason(error);
        }
        return result;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Not enough memory to list the files of the input directory");
    }
}

std::vector<std::string> CollectBmpFiles(const std::string& directory, const DirectorySearch& search) {
    return ScanBmpFiles(directory, search).sources;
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
