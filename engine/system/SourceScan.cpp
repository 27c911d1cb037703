// The scan of a job's input tree, in the order and by the rules SourceScan.h tells, over the
// file system's directory search (opendir, readdir). Each directory is read whole into one
// string of names and its search closed before the walk goes below it; the directories still
// being walked wait on a stack of the walk's own, not on the call stack. The only other calls
// are stat and lstat, for the type of a link's target and of an entry whose type readdir does
// not give. It opens no file, follows no link to a directory and changes nothing on the disk.
#include "system/SourceScan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "system/Errors.h"

namespace {

constexpr char kSeparator = '/';

// The name ends in a dot followed by b, m, p in any mix of letter case.
bool IsBmpName(std::string_view name)
{
    if (name.size() < 4)
        return false;
    std::string_view tail = name.substr(name.size() - 4);
    auto lower = [](char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    };
    return tail[0] == '.' && lower(tail[1]) == 'b' && lower(tail[2]) == 'm' &&
           lower(tail[3]) == 'p';
}

bool IsDotOrDotDot(std::string_view name)
{
    return name == "." || name == "..";
}

class PosixDirectoryReader final : public DirectoryReader {
public:
    PosixDirectoryReader(DIR* dir, std::string prefix) : dir_(dir), prefix_(std::move(prefix)) {}
    ~PosixDirectoryReader() override { closedir(dir_); }
    PosixDirectoryReader(const PosixDirectoryReader&) = delete;
    PosixDirectoryReader& operator=(const PosixDirectoryReader&) = delete;

    bool Next(DirectoryEntry& entry) override
    {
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
        case DT_DIR: entry.isDirectory = true; break;
        case DT_LNK: entry.isLinkToDirectory = TargetIsDirectory(entry.name, stat); break;
        case DT_UNKNOWN:
            // Some file systems do not report the type with the entry.
            entry.isDirectory = TargetIsDirectory(entry.name, lstat);
            if (!entry.isDirectory)
                entry.isLinkToDirectory = TargetIsDirectory(entry.name, stat);
            break;
        default: break;
        }
        return true;
    }

    int Error() const override { return error_; }

private:
    bool TargetIsDirectory(const std::string& name,
                           int (*statFunction)(const char*, struct stat*)) const
    {
        struct stat info{};
        return statFunction((prefix_ + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    DIR* dir_;
    std::string prefix_;
    int error_ = 0;
};

class PosixDirectorySearch final : public DirectorySearch {
public:
    std::unique_ptr<DirectoryReader> Open(const std::string& directory, int& error) const override
    {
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

std::string Reason(int error)
{
    return std::strerror(error);
}

// The directory a prefix names, as the user would write it: without the final separator.
std::string DirectoryName(const std::string& prefix)
{
    if (prefix.size() > 1 && prefix.back() == kSeparator)
        return prefix.substr(0, prefix.size() - 1);
    return prefix;
}

// One directory of the walk, read and closed: the entries that still matter, and how far the
// walk has come through them. Only names are held, one after another in one string, each
// behind a byte that says what it is and ended by a NUL (which no name contains).
struct ReadDirectory {
    static constexpr char kFile = 'f';          // a bitmap file's name
    static constexpr char kSubdirectory = 'd';  // a directory to walk
    static constexpr char kLink = 'l';          // a link to a directory, not followed

    std::size_t prefixLength = 0;  // the directory's prefix is the walk's path up to here
    std::string entries;
    std::size_t next = 0;  // where the next entry starts in entries
    int listingError = 0;  // the listing broke off with this error
};

// Reads every entry of the directory named by prefix into directory, and closes the search
// before anything is walked, so that the walk holds one open directory at most, however deep
// it goes. Returns 0, or the system's error number when the search could not start.
int Read(const std::string& prefix, const DirectorySearch& search, ReadDirectory& directory)
{
    int openError = 0;
    std::unique_ptr<DirectoryReader> reader = search.Open(prefix, openError);
    if (!reader)
        return openError != 0 ? openError : EIO;
    directory.prefixLength = prefix.size();
    DirectoryEntry entry;
    while (reader->Next(entry)) {
        char kind;
        if (entry.isDirectory) {
            if (IsDotOrDotDot(entry.name))
                continue;
            kind = ReadDirectory::kSubdirectory;
        } else if (entry.isLinkToDirectory) {
            kind = ReadDirectory::kLink;
        } else if (IsBmpName(entry.name)) {
            kind = ReadDirectory::kFile;
        } else {
            continue;  // other files are passed over
        }
        directory.entries += kind;
        directory.entries += entry.name;
        directory.entries += '\0';
    }
    directory.listingError = reader->Error();
    return 0;
}

// Walks the tree below the input directory, whose prefix is path and which has been read
// into input. The entries of each directory are taken in the order its search delivered them,
// and a subdirectory's results go in at its place: depth-first, as though each subdirectory
// were walked the moment its entry came. path is the working path: the prefix of the directory
// at the top of the stack, followed by the entry being looked at.
void Walk(std::string path, ReadDirectory input, const DirectorySearch& search, ScanResult& result)
{
    std::vector<ReadDirectory> stack;
    stack.push_back(std::move(input));
    while (!stack.empty()) {
        ReadDirectory& directory = stack.back();
        path.resize(directory.prefixLength);
        if (directory.next == directory.entries.size()) {
            // A listing that broke off is told once what it delivered has been walked.
            if (directory.listingError != 0)
                result.skipped.push_back({DirectoryName(path), Reason(directory.listingError)});
            stack.pop_back();
            continue;
        }
        const char kind = directory.entries[directory.next];
        const std::size_t nameStart = directory.next + 1;
        const std::size_t nameEnd = directory.entries.find('\0', nameStart);
        path.append(directory.entries, nameStart, nameEnd - nameStart);
        directory.next = nameEnd + 1;
        if (kind == ReadDirectory::kFile) {
            result.sources.push_back(path);
        } else if (kind == ReadDirectory::kLink) {
            result.notFollowed.push_back(path);
        } else {
            path += kSeparator;
            ReadDirectory subdirectory;
            if (const int error = Read(path, search, subdirectory))
                result.skipped.push_back({DirectoryName(path), Reason(error)});
            else
                stack.push_back(std::move(subdirectory));  // directory is not used after this
        }
    }
}

}  // namespace

const DirectorySearch& FileSystemSearch()
{
    // Never destroyed: a job may still be scanning while the process ends.
    static const auto* const search = new PosixDirectorySearch;
    return *search;
}

ScanResult ScanBmpFiles(const std::string& directory, const DirectorySearch& search)
{
    try {
        std::string prefix = directory;
        if (prefix.empty() || prefix.back() != kSeparator)
            prefix += kSeparator;
        ScanResult result;
        ReadDirectory input;
        int error = Read(prefix, search, input);
        if (error == 0)
            error = input.listingError;
        // An input directory whose listing broke off cannot be searched either: the job would
        // miss an unknown part of it.
        if (error != 0) {
            result.inputUnreadable = true;
            result.inputReason = Reason(error);
            return result;
        }
        Walk(std::move(prefix), std::move(input), search, result);
        return result;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Not enough memory to list the files of the input directory");
    }
}
