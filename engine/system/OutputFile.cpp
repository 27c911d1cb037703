// Whole-or-nothing, durable output files, in the steps OutputFile.h tells, over Linux's own
// calls (O_TMPFILE, linkat through /proc/self/fd, fdatasync, syncfs, rename, fsync of the
// directory); the registry of hidden temporary files that AbandonPendingOutputs empties; and
// the removal of the hidden files that killed jobs left. It creates no directory, and it never
// writes through an output name: a name is only ever linked or renamed over.
#include "system/OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <ctime>

#include "system/Errors.h"

namespace {

// A hidden temporary name is ".quillmere-BOOT-PID-XXXXXXXXXXXX.tmp": BOOT is 16 hex digits of
// the system's boot id, PID the process's id, and the X random letters and digits. It is made
// exclusively; this many fresh names are tried at most before an output directory is given up.
constexpr int kTemporaryNameAttempts = 100;
constexpr std::size_t kTemporarySuffixLength = 12;
constexpr std::size_t kBootIdDigits = 16;
constexpr char kTemporaryPrefix[] = ".quillmere-";
constexpr char kTemporaryExtension[] = ".tmp";
// A temporary name lives for the save of one file; one older than this no job still owns.
constexpr std::time_t kLeftoverAgeSeconds = 60 * 60;
// writev takes at most this many pieces per call.
constexpr std::size_t kMaxPiecesPerWrite = IOV_MAX;

// Every hidden temporary file that exists is registered here, and each creation, rename and
// removal of one is a step that AbandonPendingOutputs waits for. Steps run side by side on any
// number of threads, but once the outputs are abandoned no step starts any more, so that
// AbandonPendingOutputs can remove every registered file and none can appear afterwards.
struct PendingOutputs {
    std::mutex mutex;  // guards the members below; never held during a system call
    std::condition_variable stepEnded;
    std::condition_variable never;  // what a step waits on once the outputs are abandoned
    // One entry per temporary file, made before the file is created, so that registering the
    // file's name once it exists needs no allocation and cannot fail.
    std::list<std::string> temporaries;
    int stepsUnderWay = 0;
    bool abandoned = false;
};

// Never destroyed: threads may still wait on it when the process ends.
PendingOutputs& Pending()
{
    static PendingOutputs* pending = new PendingOutputs;
    return *pending;
}

// One creation, rename or removal of a temporary file, with its registration. Once the outputs
// are abandoned a step never starts: its thread waits until the process ends.
class Step {
public:
    Step() : pending_(Pending())
    {
        std::unique_lock lock(pending_.mutex);
        pending_.never.wait(lock, [this] { return !pending_.abandoned; });
        ++pending_.stepsUnderWay;
    }
    ~Step()
    {
        std::lock_guard lock(pending_.mutex);
        if (--pending_.stepsUnderWay == 0)
            pending_.stepEnded.notify_all();
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

    // Runs change on the registry, locked.
    template <typename Change>
    auto Register(Change change)
    {
        std::lock_guard lock(pending_.mutex);
        return change(pending_.temporaries);
    }

private:
    PendingOutputs& pending_;
};

std::string CreateMessage(const std::string& path, int error);
std::string WriteMessage(const std::string& path, int error);

[[noreturn]] void FailCreate(const std::string& path, int error)
{
    throw EFCreateError(CreateMessage(path, error), error);
}

[[noreturn]] void FailWrite(const std::string& path, int error)
{
    throw EFCreateError(WriteMessage(path, error), error);
}

// The directory part of path: "." for a bare name, "/" for a name in the root.
std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// What a name holds for the boot where the system does not say (no /proc).
const std::string& UnknownBootTag()
{
    static const std::string zeros(kBootIdDigits, '0');
    return zeros;
}

// The first hex digits of this boot's id; UnknownBootTag where the system does not say.
const std::string& BootTag()
{
    static const std::string tag = [] {
        std::string digits;
        const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char text[64] = {};
            const ssize_t got = ::read(fd, text, sizeof text - 1);
            ::close(fd);
            for (ssize_t i = 0; i < got && digits.size() < kBootIdDigits; ++i)
                if (std::isxdigit(static_cast<unsigned char>(text[i])))
                    digits += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        }
        return digits.size() == kBootIdDigits ? digits : UnknownBootTag();
    }();
    return tag;
}

std::string TemporaryName(const std::string& directory)
{
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string name = directory;
    if (name.back() != '/')
        name += '/';
    name += kTemporaryPrefix + BootTag() + '-' + std::to_string(::getpid()) + '-';
    for (std::size_t i = 0; i < kTemporarySuffixLength; ++i)
        name += kLetters[pick(random)];
    name += kTemporaryExtension;
    return name;
}

// Calls make with fresh temporary names in directory, at most kTemporaryNameAttempts of them,
// while it fails because the name is taken; make returns whether it succeeded, leaving errno
// set when not. Returns 0 (name then holds the name that served) or the system's error.
template <typename Make>
int WithFreshName(const std::string& directory, std::string& name, Make make)
{
    int error = EEXIST;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && error == EEXIST; ++attempt) {
        name = TemporaryName(directory);
        error = make(name) ? 0 : errno;
    }
    return error;
}

// Writes every byte of the pieces; returns 0 or the system's error.
int WriteAll(int fd, std::span<const ByteRange> pieces)
{
    std::vector<iovec> batch;
    batch.reserve(std::min(pieces.size(), kMaxPiecesPerWrite));
    std::size_t next = 0;     // first piece not completely written
    std::size_t written = 0;  // bytes of that piece already written
    for (;;) {
        while (next < pieces.size() && pieces[next].size() == written) {
            ++next;
            written = 0;
        }
        if (next == pieces.size())
            return 0;
        batch.clear();
        for (std::size_t i = next; i < pieces.size() && batch.size() < kMaxPiecesPerWrite; ++i) {
            const std::size_t skip = i == next ? written : 0;
            auto* base = const_cast<std::uint8_t*>(pieces[i].data()) + skip;
            batch.push_back(iovec{base, pieces[i].size() - skip});
        }
        const ssize_t count = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (count == 0)
            return EIO;
        // A short write is followed by another; only a failing one ends the file.
        auto left = static_cast<std::size_t>(count);
        while (left > 0) {
            const std::size_t step = std::min(left, pieces[next].size() - written);
            written += step;
            left -= step;
            if (written == pieces[next].size()) {
                ++next;
                written = 0;
            }
        }
    }
}

// Whether an unnamed file can be given a name later: linking one in goes through its entry in
// /proc/self/fd, which a process without /proc (a mount namespace without it) does not have.
bool UnnamedFilesCanBeLinked()
{
    static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
    return linkable;
}

// Makes what the descriptor refers to durable with sync (fdatasync for a file's data, fsync for
// a directory's entries); returns 0 or the system's error. A file system that offers no sync
// (EINVAL, ENOSYS) keeps the data where it keeps it, with nothing to wait for: refusal is then
// set to that error and the call succeeds.
int Sync(int fd, int (*sync)(int), int& refusal)
{
    while (sync(fd) != 0) {
        if (errno == EINVAL || errno == ENOSYS) {
            refusal = errno;
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int SyncData(int fd, int& refusal)
{
    return Sync(fd, ::fdatasync, refusal);
}

// What a file replacing output takes over from it: an existing regular file's permission
// bits and, where the process may set them, its owner and group. A link's are not the file's:
// a new file replacing a link keeps its own. Owner and group go first, since changing them
// clears the set-user and set-group bits. A file system without modes or owners (exFAT, vfat)
// refuses the changes, and its files all look alike anyway: failures change nothing.
struct OldFile {
    bool regular = false;
    struct stat status {};
};

OldFile OldFileAt(const std::string& output)
{
    OldFile old;
    old.regular = ::lstat(output.c_str(), &old.status) == 0 && S_ISREG(old.status.st_mode);
    return old;
}

void TakeOwnerAndMode(int fd, const OldFile& old)
{
    if (!old.regular)
        return;
    // The group alone where the owner may not be given away.
    if (::fchown(fd, old.status.st_uid, old.status.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), old.status.st_gid) != 0) {
        // Neither: the new file keeps the process's owner and group.
    }
    if (::fchmod(fd, old.status.st_mode & 07777) != 0) {
        // A file system without modes: nothing to keep.
    }
}

// Removes a hidden temporary file after a failed save, and throws the save's failure, which
// names the temporary file as well when it stays.
[[noreturn]] void FailAndRemove(const std::string& temporary, const std::string& message, int error)
{
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        const std::string reason = std::strerror(errno);
        throw EFCreateError(message + "; the temporary file \"" + temporary +
                                "\" cannot be removed. " + reason,
                            error, temporary, reason);
    }
    throw EFCreateError(message, error);
}

std::string CreateMessage(const std::string& path, int error)
{
    return "Cannot create file \"" + path + "\". " + std::strerror(error);
}

std::string WriteMessage(const std::string& path, int error)
{
    return "Cannot write file \"" + path + "\". " + std::strerror(error);
}

}  // namespace

// The complete stream of an output before it appears (step 1 of OutputFile.h): an unnamed file,
// written and synced by the thread that prepares the output, or the stream kept in memory for
// the thread that publishes it.
class PendingOutputFile::Temporary {
public:
    Temporary(const std::string& output, std::span<const ByteRange> pieces, DataSync sync)
        : output_(output)
    {
        try {
            if (OpenUnnamed())
                WriteUnnamed(pieces, sync);
            else
                Hold(pieces);
        } catch (...) {
            // No destructor runs for an object whose constructor failed, and the unnamed file
            // would hold its space on the disk for as long as the descriptor stays open.
            if (fd_ >= 0)
                ::close(fd_);
            throw;
        }
    }

    ~Temporary()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    std::uint64_t HeldBytes() const { return held_.size(); }

    // Returns the error with which the file system refused a sync, or 0.
    int Publish()
    {
        if (fd_ >= 0) {
            if (waitsForSync_)
                SyncAlone();
            if (syncError_ != 0)
                FailWrite(output_, syncError_);
            LinkOverOutput();
        } else {
            SaveHeldStream();
        }
        return refusal_;
    }

    bool WaitsForSync() const { return waitsForSync_; }
    int Descriptor() const { return fd_; }
    int Refusal() const { return refusal_; }

    // The unnamed file's data on its own; a failure stays for Publish to throw.
    void SyncAlone()
    {
        syncError_ = SyncData(fd_, refusal_);
        waitsForSync_ = false;
    }

    // Its data was made durable with the rest of its file system.
    void Synced() { waitsForSync_ = false; }

private:
    using Registry = std::list<std::string>;

    bool OpenUnnamed()
    {
        if (!UnnamedFilesCanBeLinked())
            return false;
        fd_ = ::open(DirectoryOf(output_).c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
        return fd_ >= 0;
    }

    void WriteUnnamed(std::span<const ByteRange> pieces, DataSync sync)
    {
        int error = WriteAll(fd_, pieces);
        if (error == 0 && sync == DataSync::kNow)
            error = SyncData(fd_, refusal_);
        if (error != 0)
            FailWrite(output_, error);
        waitsForSync_ = sync == DataSync::kInAGroup;
    }

    void Hold(std::span<const ByteRange> pieces)
    {
        std::size_t size = 0;
        for (const ByteRange& piece : pieces)
            size += piece.size();
        held_.reserve(size);
        for (const ByteRange& piece : pieces)
            held_.insert(held_.end(), piece.begin(), piece.end());
    }

    // Step 3 for an unnamed file. linkat refuses a name that exists (EEXIST), which is how an
    // output to replace is found; the hidden link and its rename are one step, so that
    // abandoning the outputs meanwhile cannot leave the hidden name behind.
    void LinkOverOutput()
    {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        Step step;
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, output_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno != EEXIST)
                FailCreate(output_, errno);
            TakeOwnerAndMode(fd_, OldFileAt(output_));
            std::string name;
            int error =
                WithFreshName(DirectoryOf(output_), name, [&self](const std::string& candidate) {
                    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(),
                                    AT_SYMLINK_FOLLOW) == 0;
                });
            if (error != 0)
                FailCreate(output_, error);
            if (::rename(name.c_str(), output_.c_str()) != 0) {
                const int renameError = errno;
                FailAndRemove(name, CreateMessage(output_, renameError), renameError);
            }
        }
        ::close(std::exchange(fd_, -1));
    }

    // Steps 1 to 3 for a stream kept in memory. The writing and the sync are no step: abandoning
    // the outputs meanwhile removes the file by its registered name, and the rename never comes.
    void SaveHeldStream()
    {
        const OldFile old = OldFileAt(output_);
        OpenNamed(old);
        TakeOwnerAndMode(fd_, old);
        const ByteRange stream(held_.data(), held_.size());
        int error = WriteAll(fd_, std::span(&stream, 1));
        if (error == 0)
            error = SyncData(fd_, refusal_);
        // Some file systems report a failed write only when the file is closed.
        if (::close(std::exchange(fd_, -1)) != 0 && error == 0 && errno != EINTR)
            error = errno;
        Step step;
        if (error == 0 && ::rename(name_.c_str(), output_.c_str()) == 0) {
            Unregister(step);
            return;
        }
        const bool written = error == 0;
        if (written)
            error = errno;  // of the rename
        const std::string message =
            written ? CreateMessage(output_, error) : WriteMessage(output_, error);
        struct Unregistering {
            Temporary& temporary;
            Step& step;
            ~Unregistering() { temporary.Unregister(step); }
        } unregistering{*this, step};
        FailAndRemove(name_, message, error);
    }

    // Creates the hidden file, no more open than the file it replaces: with its permission bits
    // (less the umask, until TakeOwnerAndMode sets them exactly), or as a new file.
    void OpenNamed(const OldFile& old)
    {
        const mode_t mode = old.regular ? (old.status.st_mode & 0777) : 0666;
        const std::string directory = DirectoryOf(output_);
        Step step;
        const std::size_t nameLength = TemporaryName(directory).size();
        entry_ = step.Register([&](Registry& names) {
            return names.insert(names.end(), std::string(nameLength, '\0'));
        });
        std::string name;
        const int error =
            WithFreshName(directory, name, [this, mode](const std::string& candidate) {
                fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
                return fd_ >= 0;
            });
        if (error != 0) {
            Unregister(step);
            FailCreate(output_, error);
        }
        name_ = std::move(name);
        step.Register(
            [this](Registry&) { std::copy(name_.begin(), name_.end(), entry_->begin()); });
    }

    void Unregister(Step& step) noexcept
    {
        step.Register([this](Registry& names) { names.erase(entry_); });
    }

    std::string output_;
    std::vector<std::uint8_t> held_;  // the stream, where it waits in memory
    std::string name_;                // the hidden file the held stream is written to
    Registry::iterator entry_;
    int fd_ = -1;
    int refusal_ = 0;            // the error with which the file system refused a sync
    bool waitsForSync_ = false;  // written for a group sync that has not reached it yet
    int syncError_ = 0;          // the failure of its own sync, for Publish to throw
};

void CheckOutputWritable(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            FailCreate(path, EISDIR);
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            FailCreate(path, errno);
    } else if (errno != ENOENT) {
        FailCreate(path, errno);
    }
    // Creating the file, or renaming over it, needs the directory.
    if (::faccessat(AT_FDCWD, DirectoryOf(path).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        FailCreate(path, errno);
}

PendingOutputFile::PendingOutputFile(const std::string& path, std::span<const ByteRange> pieces,
                                     DataSync sync)
    : temporary_(std::make_unique<Temporary>(path, pieces, sync))
{}

bool PendingOutputFile::WaitsForSync() const
{
    return temporary_ && temporary_->WaitsForSync();
}

std::uint64_t PendingOutputFile::HeldBytes() const
{
    return temporary_ ? temporary_->HeldBytes() : 0;
}

PendingOutputFile::~PendingOutputFile() = default;

int PendingOutputFile::Publish()
{
    // The temporary file goes with this object whatever happens; a failed rename removes it.
    const std::unique_ptr<Temporary> temporary = std::move(temporary_);
    if (!temporary)
        throw EFCreateError("The output file was already published");
    try {
        return temporary->Publish();
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Not enough memory to save the file");
    }
}

int PublishOutputFile(const std::string& path, std::span<const ByteRange> pieces)
{
    return PendingOutputFile(path, pieces).Publish();
}

namespace {

// File systems whose syncfs writes every dirty file's data and waits for the device, and
// reports write-back errors since the descriptor's last syncfs (Linux 5.8 and later). A FUSE
// file system's syncfs reaches its daemon at best; network file systems answer for their
// server.
bool SyncfsReachesTheDisk(long type)
{
    constexpr long kExt4 = 0xEF53;  // ext2, ext3 and ext4 alike
    constexpr long kXfs = 0x58465342;
    constexpr long kBtrfs = 0x9123683E;
    constexpr long kF2fs = 0xF2F52010;
    return type == kExt4 || type == kXfs || type == kBtrfs || type == kF2fs;
}

}  // namespace

OutputGroupSync::OutputGroupSync(const std::string& directory)
{
    directory_ =
        ::open(directory.empty() ? "/" : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct statfs fileSystem {};
    struct stat status {};
    wholeFileSystem_ = directory_ >= 0 && ::fstatfs(directory_, &fileSystem) == 0 &&
                       SyncfsReachesTheDisk(static_cast<long>(fileSystem.f_type)) &&
                       ::fstat(directory_, &status) == 0;
    device_ = status.st_dev;
}

OutputGroupSync::~OutputGroupSync()
{
    if (directory_ >= 0)
        ::close(directory_);
}

int OutputGroupSync::Sync(std::span<PendingOutputFile* const> group)
{
    std::vector<PendingOutputFile::Temporary*> waiting;
    for (PendingOutputFile* file : group)
        if (file->WaitsForSync())
            waiting.push_back(file->temporary_.get());
    if (waiting.empty())
        return 0;
    // One syncfs serves the files on the directory's own file system; a file elsewhere (a
    // mount inside the output directory cannot hold an output, but a caller's group could)
    // gets its own sync.
    bool whole = wholeFileSystem_;
    if (whole) {
        int error;
        while ((error = ::syncfs(directory_) == 0 ? 0 : errno) == EINTR) {
        }
        whole = error == 0;
    }
    int refusal = 0;
    for (PendingOutputFile::Temporary* file : waiting) {
        struct stat status {};
        if (whole && ::fstat(file->Descriptor(), &status) == 0 && status.st_dev == device_)
            file->Synced();
        else
            file->SyncAlone();
        if (refusal == 0)
            refusal = file->Refusal();
    }
    return refusal;
}

int SyncOutputDirectory(const std::string& path)
{
    const std::string directory = DirectoryOf(path);
    int refusal = 0;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = fd < 0 ? errno : Sync(fd, ::fsync, refusal);
    if (fd >= 0)
        ::close(fd);
    if (error != 0)
        throw EFCreateError("Cannot save the output directory \"" + directory + "\". " +
                                std::strerror(error),
                            error);
    return refusal;
}

namespace {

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

bool AllOf(std::string_view text, int (*test)(int))
{
    return std::all_of(text.begin(), text.end(),
                       [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// Whether name is a temporary file of the program that no job can own any more. Names of
// earlier versions (twelve letters or digits alone) say nothing of their process: age alone.
bool Abandoned(std::string_view name, const struct stat& status)
{
    const std::string_view prefix = kTemporaryPrefix;
    const std::string_view extension = kTemporaryExtension;
    if (!name.starts_with(prefix) || !name.ends_with(extension) || !S_ISREG(status.st_mode))
        return false;
    const std::string_view middle =
        name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
    const bool old = std::time(nullptr) - status.st_mtime > kLeftoverAgeSeconds;
    if (middle.size() == kTemporarySuffixLength && AllOf(middle, std::isalnum))
        return old;
    // BOOT-PID-SUFFIX
    const std::size_t first = middle.find('-');
    const std::size_t last = middle.rfind('-');
    if (first != kBootIdDigits || last == first ||
        middle.size() - last - 1 != kTemporarySuffixLength)
        return false;
    const std::string_view boot = middle.substr(0, first);
    const std::string pid(middle.substr(first + 1, last - first - 1));
    if (!AllOf(boot, std::isxdigit) || pid.empty() || !AllOf(pid, std::isdigit) ||
        !AllOf(middle.substr(last + 1), std::isalnum))
        return false;
    if (old)
        return true;
    // Without a boot id on either side, a process id says nothing: age alone.
    if (boot == UnknownBootTag() || BootTag() == UnknownBootTag())
        return false;
    if (boot != BootTag())
        return true;  // made before this boot
    // This process's own are either being saved or were named when their removal failed.
    return pid != std::to_string(::getpid()) && !Runs(pid);
}

}  // namespace

std::vector<LeftTemporary> RemoveLeftoverTemporaries(const std::string& directory)
{
    std::vector<LeftTemporary> left;
    // An empty directory text stands for the root, as it does in output paths.
    DIR* listing = ::opendir(directory.empty() ? "/" : directory.c_str());
    if (listing == nullptr)
        return left;
    const int fd = ::dirfd(listing);
    std::string prefix = directory;
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(kTemporaryPrefix))
            continue;
        struct stat status {};
        if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !Abandoned(name, status))
            continue;
        if (::unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT)
            left.push_back({prefix + entry->d_name, std::strerror(errno)});
    }
    ::closedir(listing);
    return left;
}

void AbandonPendingOutputs()
{
    PendingOutputs& pending = Pending();
    std::unique_lock lock(pending.mutex);
    if (pending.abandoned)
        return;
    pending.abandoned = true;
    // Steps under way end by themselves; no later one starts.
    pending.stepEnded.wait(lock, [&] { return pending.stepsUnderWay == 0; });
    for (const std::string& name : pending.temporaries)
        if (!name.empty() && name.front() != '\0')
            ::unlink(name.c_str());
    pending.temporaries.clear();
}
