// Whole-or-nothing, durable output files, in the steps OutputFile.h tells, over Linux's own
// calls made relative to the output directory's descriptor (O_TMPFILE through openat, linkat
// by the file's descriptor or from /proc/self/fd, fdatasync, syncfs, renameat, fsync of the
// directory); the two forms of a temporary file, an unnamed one and a stream held in memory,
// each a class of its own; the registry of hidden temporary files that AbandonPendingOutputs
// empties; and the removal of the hidden files that killed jobs left. It creates no directory,
// and it never writes through an output name: a name is only ever linked or renamed over.
#include "system/OutputFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <new>
#include <optional>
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

#include <ctime>

#include "system/Errors.h"
#include "system/TemporaryNames.h"

namespace {

// A temporary name lives for the save of one file; one older than this no job still owns.
constexpr std::time_t kLeftoverAgeSeconds = 60 * 60;
// writev takes this many pieces per call at most: a batch that lives on the stack, so that
// writing needs no memory (a JPEG stream comes in pieces of 4 KiB, so a call writes 256 KiB).
constexpr std::size_t kMaxPiecesPerWrite = std::min<std::size_t>(64, IOV_MAX);

// A hidden temporary file that exists, by its directory's descriptor and its name there.
struct RegisteredTemporary {
    int directory = -1;
    std::string name;  // all '\0' until the file exists
};
using Registry = std::list<RegisteredTemporary>;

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
    Registry temporaries;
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

// A descriptor that its owner closes.
class UniqueFd {
public:
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&&) = delete;
    ~UniqueFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int Get() const noexcept { return fd_; }

    // Closes it now; returns 0 or the system's error.
    int Close() noexcept { return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno; }

private:
    int fd_;
};

std::string CreateMessage(const std::string& path, int error)
{
    return "Cannot create file \"" + path + "\". " + std::strerror(error);
}

std::string WriteMessage(const std::string& path, int error)
{
    return "Cannot write file \"" + path + "\". " + std::strerror(error);
}

[[noreturn]] void FailCreate(const std::string& path, int error)
{
    throw EFCreateError(CreateMessage(path, error), error);
}

[[noreturn]] void FailWrite(const std::string& path, int error)
{
    throw EFCreateError(WriteMessage(path, error), error);
}

// The directory as messages about it name it: "/" for the root's empty text.
std::string DirectoryText(const OutputDirectory& dir)
{
    return dir.Path().empty() ? "/" : dir.Path();
}

// The name of an output in its directory: the text after the last '/'; "." where that is
// empty, so that a path ending in '/' names the directory itself.
std::string EntryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    std::string entry = slash == std::string::npos ? path : path.substr(slash + 1);
    return entry.empty() ? "." : entry;
}

// A temporary file's path, as messages name it: name in the directory of output.
std::string BesideOutput(const std::string& output, const std::string& name)
{
    std::string path = OutputDirectoryOf(output);
    if (path.back() != '/')
        path += '/';
    return path + name;
}

// Writes every byte of the pieces; returns 0 or the system's error. Allocates nothing.
int WriteAll(int fd, std::span<const ByteRange> pieces)
{
    std::array<iovec, kMaxPiecesPerWrite> batch;
    std::size_t next = 0;     // first piece not completely written
    std::size_t written = 0;  // bytes of that piece already written
    for (;;) {
        while (next < pieces.size() && pieces[next].size() == written) {
            ++next;
            written = 0;
        }
        if (next == pieces.size())
            return 0;
        std::size_t count = 0;
        for (std::size_t i = next; i < pieces.size() && count < batch.size(); ++i) {
            const std::size_t skip = i == next ? written : 0;
            auto* base = const_cast<std::uint8_t*>(pieces[i].data()) + skip;
            batch[count++] = iovec{base, pieces[i].size() - skip};
        }
        const ssize_t done = ::writev(fd, batch.data(), static_cast<int>(count));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (done == 0)
            return EIO;
        // A short write is followed by another; only a failing one ends the file.
        auto left = static_cast<std::size_t>(done);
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

// How an unnamed file is linked in: by its own descriptor (AT_EMPTY_PATH) where the system lets
// a process link a file it opened itself (Linux 6.10 on, or a process that may read and search
// everything), which spares the look-up of /proc/self/fd for every file; through that entry
// elsewhere. Told once, from dir: a directory is never linked (EPERM) once the system has let
// the call past its check of the descriptor, and a refused descriptor is ENOENT.
class UnnamedLink {
public:
    explicit UnnamedLink(int dir)
        : byDescriptor_(::linkat(dir, "", dir, ".quillmere-link-probe", AT_EMPTY_PATH) != 0 &&
                        errno == EPERM)
    {}

    // linkat of fd under name in dir; errno set on failure.
    int Link(int fd, int dir, const char* name) const
    {
        if (byDescriptor_)
            return ::linkat(fd, "", dir, name, AT_EMPTY_PATH);
        char self[sizeof "/proc/self/fd/" + std::numeric_limits<int>::digits10 + 2];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        return ::linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW);
    }

private:
    const bool byDescriptor_;
};

const UnnamedLink& UnnamedLinkOf(int dir)
{
    static const UnnamedLink link(dir);
    return link;
}

// Every sync of the saves: call (fdatasync for a file's data, fsync for a directory's entries,
// syncfs for a whole file system) on fd, made again when a signal interrupts it. Returns 0 or
// the system's error. A file system that offers no such sync (EINVAL, ENOSYS) keeps the data
// where it keeps it, with nothing to wait for: refusal is then set to that error and the call
// succeeds.
int Sync(int fd, int (*call)(int), int& refusal)
{
    while (call(fd) != 0) {
        if (errno == EINVAL || errno == ENOSYS) {
            refusal = errno;
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// What a file replacing output takes over from it: an existing regular file's permission
// bits and, where the process may set them, its owner and group. A link's are not the file's:
// a new file replacing a link keeps its own. Owner and group go first, since changing them
// clears the set-user and set-group bits. A file system without modes or owners (exFAT, vfat)
// refuses the changes, and its files all look alike anyway: failures change nothing.
struct OldFile {
    bool regular = false;
    struct stat status{};
};

OldFile OldFileAt(int directory, const std::string& entry)
{
    OldFile old;
    old.regular = ::fstatat(directory, entry.c_str(), &old.status, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISREG(old.status.st_mode);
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

// What a failed save could not do: create the output, or write its data.
enum class Failed { kCreate, kWrite };

// Removes the hidden file name of dir after a failed save of output, and throws the save's
// failure, which names the hidden file as well when it stays. The removal comes before
// anything that could fail for want of memory.
[[noreturn]] void FailAndRemove(const OutputDirectory& dir, const std::string& name,
                                const std::string& output, Failed failed, int error)
{
    const int removal =
        ::unlinkat(dir.Descriptor(), name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    const std::string message =
        failed == Failed::kCreate ? CreateMessage(output, error) : WriteMessage(output, error);
    if (removal != 0) {
        const std::string temporary = BesideOutput(output, name);
        const std::string reason = std::strerror(removal);
        throw EFCreateError(message + "; the temporary file \"" + temporary +
                                "\" cannot be removed. " + reason,
                            error, temporary, reason);
    }
    throw EFCreateError(message, error);
}

class UnnamedTemporary;

}  // namespace

// The complete stream of an output before it appears (step 1 of OutputFile.h), in the output
// directory dir_, in one of two forms chosen once, when the file is made: an unnamed file,
// written and synced by the thread that prepares the output (UnnamedTemporary), or the stream
// kept in memory for the thread that publishes it (HeldStream).
class PendingOutputFile::Temporary {
public:
    virtual ~Temporary() = default;
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // The steps that remain, up to the name; once. Returns the error with which the file system
    // refused a sync, or 0.
    virtual int Publish() = 0;

    virtual std::uint64_t HeldBytes() const noexcept { return 0; }

    // Step 3 ahead of the file's turn, where it is a new output's durable unnamed file;
    // whether the file has its name now (PendingOutputFile::NameAhead).
    virtual bool NameAhead() noexcept { return false; }

    // This file, where it is an unnamed file whose data waits for a group sync; else null.
    virtual UnnamedTemporary* WaitingForSync() noexcept { return nullptr; }

    // The directory the file was made in, through its descriptor: on that directory's file
    // system.
    const OutputDirectory& Directory() const noexcept { return dir_; }

protected:
    Temporary(const OutputDirectory& dir, const std::string& output)
        : dir_(dir), output_(output), entry_(EntryOf(output))
    {}

    const OutputDirectory& dir_;
    const std::string output_;  // the output's path, for messages
    const std::string entry_;   // its name in dir_
    int refusal_ = 0;           // the error with which the file system refused a sync
};

namespace {

// An unnamed file (O_TMPFILE) that holds the whole stream, its data synced at once or by a
// group sync, and linked in under the output's name when published.
class UnnamedTemporary final : public PendingOutputFile::Temporary {
public:
    UnnamedTemporary(const OutputDirectory& dir, const std::string& output, UniqueFd fd,
                     std::span<const ByteRange> pieces, DataSync sync)
        : Temporary(dir, output), fd_(std::move(fd))
    {
        int error = WriteAll(fd_.Get(), pieces);
        if (error == 0 && sync == DataSync::kNow)
            error = Sync(fd_.Get(), ::fdatasync, refusal_);
        // The descriptor closes with the member: an unnamed file holds its space on the disk
        // for as long as it stays open.
        if (error != 0)
            FailWrite(output_, error);
        waitsForSync_ = sync == DataSync::kInAGroup;
    }

    // A name made ahead of the file's turn that its turn never reached is taken back, unless
    // the name no longer is this file's. The file is still open, so that no other file can
    // have its inode number meanwhile.
    ~UnnamedTemporary() override
    {
        if (!namedAhead_)
            return;
        const int dir = dir_.Descriptor();
        Step step;
        struct stat named{};
        struct stat file{};
        if (::fstatat(dir, entry_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::fstat(fd_.Get(), &file) == 0 && named.st_dev == file.st_dev &&
            named.st_ino == file.st_ino)
            ::unlinkat(dir, entry_.c_str(), 0);
    }

    int Publish() override
    {
        if (namedAhead_) {
            namedAhead_ = false;
            fd_.Close();
            return refusal_;
        }
        if (waitsForSync_)
            SyncAlone();
        if (syncError_ != 0)
            FailWrite(output_, syncError_);
        LinkOverOutput();
        return refusal_;
    }

    bool NameAhead() noexcept override
    {
        if (waitsForSync_ || syncError_ != 0 || namedAhead_)
            return false;
        const int dir = dir_.Descriptor();
        Step step;
        // linkat refuses a name that exists: an output to replace is left for its turn.
        if (UnnamedLinkOf(dir).Link(fd_.Get(), dir, entry_.c_str()) != 0)
            return false;
        namedAhead_ = true;
        return true;
    }

    UnnamedTemporary* WaitingForSync() noexcept override { return waitsForSync_ ? this : nullptr; }

    int Descriptor() const noexcept { return fd_.Get(); }
    int Refusal() const noexcept { return refusal_; }

    // The data on its own; a failure stays for Publish to throw.
    void SyncAlone() noexcept
    {
        syncError_ = Sync(fd_.Get(), ::fdatasync, refusal_);
        waitsForSync_ = false;
    }

    // Its data was made durable with the rest of its file system.
    void Synced() noexcept { waitsForSync_ = false; }

private:
    // Step 3. linkat refuses a name that exists (EEXIST), which is how an output to replace is
    // found; the hidden link and its rename are one step, so that abandoning the outputs
    // meanwhile cannot leave the hidden name behind.
    void LinkOverOutput()
    {
        const int dir = dir_.Descriptor();
        const UnnamedLink& link = UnnamedLinkOf(dir);
        Step step;
        if (link.Link(fd_.Get(), dir, entry_.c_str()) != 0) {
            if (errno != EEXIST)
                FailCreate(output_, errno);
            TakeOwnerAndMode(fd_.Get(), OldFileAt(dir, entry_));
            std::string name;
            const int error = WithFreshName(name, [&](const std::string& candidate) {
                return link.Link(fd_.Get(), dir, candidate.c_str()) == 0;
            });
            if (error != 0)
                FailCreate(output_, error);
            if (::renameat(dir, name.c_str(), dir, entry_.c_str()) != 0)
                FailAndRemove(dir_, name, output_, Failed::kCreate, errno);
        }
        fd_.Close();
    }

    UniqueFd fd_;
    bool waitsForSync_ = false;  // written for a group sync that has not reached it yet
    int syncError_ = 0;          // the failure of its own sync, for Publish to throw
    bool namedAhead_ = false;    // named by NameAhead, and not yet published
};

// The stream kept in memory, where unnamed files cannot be had: the publish writes it into a
// hidden file, syncs that and renames it over the output.
class HeldStream final : public PendingOutputFile::Temporary {
public:
    HeldStream(const OutputDirectory& dir, const std::string& output,
               std::span<const ByteRange> pieces)
        : Temporary(dir, output)
    {
        std::size_t size = 0;
        for (const ByteRange& piece : pieces)
            size += piece.size();
        held_.reserve(size);
        for (const ByteRange& piece : pieces)
            held_.insert(held_.end(), piece.begin(), piece.end());
    }

    std::uint64_t HeldBytes() const noexcept override { return held_.size(); }

    // Steps 1 to 3. The writing and the sync are no step: abandoning the outputs meanwhile
    // removes the file by its registered name, and the rename never comes. Nothing between the
    // creation of the hidden file and its rename or removal needs memory, so that no failure
    // leaves it behind unnamed.
    int Publish() override
    {
        const int dir = dir_.Descriptor();
        const OldFile old = OldFileAt(dir, entry_);
        UniqueFd fd = CreateHidden(old);
        const ByteRange stream(held_.data(), held_.size());
        int error = WriteAll(fd.Get(), std::span(&stream, 1));
        if (error == 0)
            error = Sync(fd.Get(), ::fdatasync, refusal_);
        // After the last write, as for an unnamed file: a write by a process that is not root
        // clears the set-user-id and set-group-id bits.
        if (error == 0)
            TakeOwnerAndMode(fd.Get(), old);
        // Some file systems report a failed write only when the file is closed.
        const int closeError = fd.Close();
        if (error == 0 && closeError != EINTR)
            error = closeError;
        Step step;
        const Unregistering unregistering{*this, step};
        if (error == 0 && ::renameat(dir, name_.c_str(), dir, entry_.c_str()) == 0)
            return refusal_;
        const Failed failed = error == 0 ? Failed::kCreate : Failed::kWrite;
        if (error == 0)
            error = errno;  // of the rename
        FailAndRemove(dir_, name_, output_, failed, error);
    }

private:
    // The registration of the hidden file ends with the step of its rename or removal.
    struct Unregistering {
        HeldStream& stream;
        Step& step;
        ~Unregistering() { stream.Unregister(step); }
    };

    // Creates the hidden file, no more open than the file it replaces: with its permission bits
    // (less the umask, until TakeOwnerAndMode sets them exactly), or as a new file.
    UniqueFd CreateHidden(const OldFile& old)
    {
        const mode_t mode = old.regular ? (old.status.st_mode & 0777) : 0666;
        const int dir = dir_.Descriptor();
        const std::size_t nameLength = FreshTemporaryName().size();
        Step step;
        registration_ = step.Register([&](Registry& names) {
            return names.insert(names.end(),
                                RegisteredTemporary{dir, std::string(nameLength, '\0')});
        });
        int fd = -1;
        int error = 0;
        std::string name;
        try {
            error = WithFreshName(name, [&](const std::string& candidate) {
                fd =
                    ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
                return fd >= 0;
            });
        } catch (...) {
            Unregister(step);  // no file was made
            throw;
        }
        if (error != 0) {
            Unregister(step);
            FailCreate(output_, error);
        }
        name_ = std::move(name);
        step.Register([this](Registry&) {
            std::copy(name_.begin(), name_.end(), registration_->name.begin());
        });
        return UniqueFd(fd);
    }

    void Unregister(Step& step) noexcept
    {
        step.Register([this](Registry& names) { names.erase(registration_); });
    }

    std::vector<std::uint8_t> held_;  // the stream
    std::string name_;                // the hidden file it is written to, in dir_
    Registry::iterator registration_;
};

// The temporary file of an output, in the form the output directory gives: an unnamed file
// where one can be made and named later, the stream held in memory elsewhere. A directory
// that could not be opened fails the output as creating it would have.
std::unique_ptr<PendingOutputFile::Temporary> NewTemporary(const OutputDirectory& dir,
                                                           const std::string& output,
                                                           std::span<const ByteRange> pieces,
                                                           DataSync sync)
{
    if (dir.Descriptor() < 0)
        FailCreate(output, dir.OpenError());
    if (UnnamedFilesCanBeLinked()) {
        UniqueFd fd(::openat(dir.Descriptor(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666));
        if (fd.Get() >= 0)
            return std::make_unique<UnnamedTemporary>(dir, output, std::move(fd), pieces, sync);
    }
    return std::make_unique<HeldStream>(dir, output, pieces);
}

}  // namespace

OutputDirectory::OutputDirectory(const std::string& path) : path_(path)
{
    const char* const opened = path_.empty() ? "/" : path_.c_str();
    fd_ = ::open(opened, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0)
        return;
    readError_ = errno;
    // A directory that may not be read may still be written and searched.
    if (readError_ == EACCES)
        fd_ = ::open(opened, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        openError_ = readError_ == EACCES ? errno : readError_;
}

OutputDirectory::~OutputDirectory()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string OutputDirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

OutputFound CheckOutputWritable(const OutputDirectory& dir, const std::string& path)
{
    if (dir.Descriptor() < 0)
        FailCreate(path, dir.OpenError());
    const std::string entry = EntryOf(path);
    struct stat status{};
    // A link that leads nowhere counts as nothing here; linkat still finds it (EEXIST).
    OutputFound found = OutputFound::kNothing;
    if (::fstatat(dir.Descriptor(), entry.c_str(), &status, 0) == 0) {
        found = OutputFound::kSomething;
        if (S_ISDIR(status.st_mode))
            FailCreate(path, EISDIR);
        if (::faccessat(dir.Descriptor(), entry.c_str(), W_OK, AT_EACCESS) != 0)
            FailCreate(path, errno);
    } else if (errno != ENOENT) {
        FailCreate(path, errno);
    }
    // Creating the file, or renaming over it, needs the directory.
    if (::faccessat(dir.Descriptor(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        FailCreate(path, errno);
    return found;
}

PendingOutputFile::PendingOutputFile(const OutputDirectory& dir, const std::string& path,
                                     std::span<const ByteRange> pieces, DataSync sync,
                                     OutputFound found)
    : temporary_(NewTemporary(dir, path, pieces, sync)), found_(found)
{}

PendingOutputFile::PendingOutputFile(const std::string& path, std::span<const ByteRange> pieces,
                                     DataSync sync)
    : ownDirectory_(std::make_unique<const OutputDirectory>(OutputDirectoryOf(path))),
      temporary_(NewTemporary(*ownDirectory_, path, pieces, sync))
{}

bool PendingOutputFile::WaitsForSync() const
{
    return temporary_ && temporary_->WaitingForSync() != nullptr;
}

std::uint64_t PendingOutputFile::HeldBytes() const
{
    return temporary_ ? temporary_->HeldBytes() : 0;
}

PendingOutputFile::~PendingOutputFile() = default;

bool PendingOutputFile::NameAhead() noexcept
{
    return temporary_ && found_ != OutputFound::kSomething && temporary_->NameAhead();
}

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

GroupSyncWay GroupSyncWayOf(long fileSystemType)
{
    constexpr long kExt4 = 0xEF53;  // ext2, ext3 and ext4 alike
    constexpr long kXfs = 0x58465342;
    constexpr long kBtrfs = 0x9123683E;
    constexpr long kF2fs = 0xF2F52010;
    for (const long kind : {kExt4, kXfs, kBtrfs, kF2fs})
        if (fileSystemType == kind)
            return GroupSyncWay::kWholeFileSystem;
    return GroupSyncWay::kEachFile;
}

OutputGroupSync::OutputGroupSync(const OutputDirectory& dir) : dir_(dir)
{
    struct statfs fileSystem{};
    struct stat status{};
    // A descriptor that cannot read the directory cannot sync its file system either.
    wholeFileSystem_ =
        dir.Descriptor() >= 0 && dir.ReadError() == 0 &&
        ::fstatfs(dir.Descriptor(), &fileSystem) == 0 &&
        GroupSyncWayOf(static_cast<long>(fileSystem.f_type)) == GroupSyncWay::kWholeFileSystem &&
        ::fstat(dir.Descriptor(), &status) == 0;
    device_ = status.st_dev;
}

GroupSyncWay OutputGroupSync::Way() const noexcept
{
    return wholeFileSystem_ ? GroupSyncWay::kWholeFileSystem : GroupSyncWay::kEachFile;
}

int OutputGroupSync::Sync(std::span<PendingOutputFile* const> group) noexcept
{
    // Nothing here allocates: a group is synced also when memory has run out.
    const auto waiting = [](PendingOutputFile* file) -> UnnamedTemporary* {
        return file->temporary_ ? file->temporary_->WaitingForSync() : nullptr;
    };
    if (std::none_of(group.begin(), group.end(), waiting))
        return 0;
    // One syncfs serves the files on the directory's own file system: those made through its
    // descriptor, and any other whose file system is the same. A file elsewhere (a mount inside
    // the output directory cannot hold an output, but a caller's group could) gets its own
    // sync, and so does every file when the file system refuses its syncfs.
    int refused = 0;
    const bool whole =
        wholeFileSystem_ && ::Sync(dir_.Descriptor(), ::syncfs, refused) == 0 && refused == 0;
    int refusal = 0;
    for (PendingOutputFile* pending : group) {
        UnnamedTemporary* file = waiting(pending);
        if (!file)
            continue;
        struct stat status{};
        if (whole && (&file->Directory() == &dir_ ||
                      (::fstat(file->Descriptor(), &status) == 0 && status.st_dev == device_)))
            file->Synced();
        else
            file->SyncAlone();
        if (refusal == 0)
            refusal = file->Refusal();
    }
    return refusal;
}

int SyncOutputDirectory(const OutputDirectory& dir)
{
    int refusal = 0;
    const int error = dir.Descriptor() < 0   ? dir.OpenError()
                      : dir.ReadError() != 0 ? dir.ReadError()
                                             : Sync(dir.Descriptor(), ::fsync, refusal);
    if (error != 0)
        throw EFCreateError("Cannot save the output directory \"" + DirectoryText(dir) + "\". " +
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

void AbandonPendingOutputs()
{
    PendingOutputs& pending = Pending();
    std::unique_lock lock(pending.mutex);
    if (pending.abandoned)
        return;
    pending.abandoned = true;
    // Steps under way end by themselves; no later one starts.
    pending.stepEnded.wait(lock, [&] { return pending.stepsUnderWay == 0; });
    for (const RegisteredTemporary& temporary : pending.temporaries)
        if (!temporary.name.empty() && temporary.name.front() != '\0')
            ::unlinkat(temporary.directory, temporary.name.c_str(), 0);
    pending.temporaries.clear();
}
