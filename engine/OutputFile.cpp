// Whole-or-nothing output files: a hidden temporary file beside the output, named
// ".quillmere-XXXXXXXXXXXX.tmp" and created exclusively, is written completely and then renamed
// over the output path. Every temporary file that exists is registered, and each creation,
// rename and removal of one is a step that AbandonPendingOutputs waits for; steps run side by
// side on any number of threads, but once the outputs are abandoned no step starts any more, so
// that AbandonPendingOutputs can remove every registered file and none can appear afterwards.
#include "OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <list>
#include <string>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "Errors.h"

namespace {

// Tries at most this many fresh names before giving up on an output directory.
constexpr int kTemporaryNameAttempts = 100;
constexpr std::size_t kTemporarySuffixLength = 12;
// writev takes at most this many pieces per call.
constexpr std::size_t kMaxPiecesPerWrite = IOV_MAX;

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

[[noreturn]] void FailCreate(const std::string& path, int error)
{
    throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(error));
}

[[noreturn]] void FailWrite(const std::string& path, int error)
{
    throw EFCreateError("Cannot write file \"" + path + "\". " + std::strerror(error));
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

std::string TemporaryName(const std::string& directory)
{
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string name = directory;
    if (name.back() != '/')
        name += '/';
    name += ".quillmere-";
    for (std::size_t i = 0; i < kTemporarySuffixLength; ++i)
        name += kLetters[pick(random)];
    name += ".tmp";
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

}  // namespace

// The complete stream of an output before it appears. Where the output does not exist yet and
// the file system allows it, an unnamed file (O_TMPFILE) in the output's directory, linked in
// under the output's name by the publish: it never has a name of its own, so nothing can leave
// it behind, and creating it takes no lock on the directory. Otherwise a registered hidden file
// beside the output, renamed over it by the publish and removed unless published.
class PendingOutputFile::Temporary {
public:
    explicit Temporary(const std::string& output) : output_(output)
    {
        if (!OpenUnnamed())
            OpenNamed();
    }

    ~Temporary()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (name_.empty())
            return;
        Step step;
        ::unlink(name_.c_str());
        Unregister(step);
    }

    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    void Write(std::span<const ByteRange> pieces)
    {
        if (const int error = WriteAll(fd_, pieces))
            FailWrite(output_, error);
        // An unnamed file is reached through its descriptor until it is linked in.
        if (name_.empty())
            return;
        const int fd = std::exchange(fd_, -1);
        // Some file systems report a failed write only when the file is closed.
        if (::close(fd) != 0 && errno != EINTR)
            FailWrite(output_, errno);
    }

    void Publish()
    {
        if (name_.empty())
            LinkOverOutput();
        else
            RenameOverOutput();
    }

private:
    using Registry = std::list<std::string>;

    bool OpenUnnamed()
    {
        // An existing output has to be replaced by a rename, which needs a name to rename.
        if (::faccessat(AT_FDCWD, output_.c_str(), F_OK, AT_EACCESS) == 0 || errno != ENOENT)
            return false;
        fd_ = ::open(DirectoryOf(output_).c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
        return fd_ >= 0;
    }

    void OpenNamed()
    {
        const std::string directory = DirectoryOf(output_);
        Step step;
        const std::size_t nameLength = TemporaryName(directory).size();
        entry_ = step.Register([&](Registry& names) { return names.insert(names.end(), std::string(nameLength, '\0')); });
        std::string name;
        const int error = WithFreshName(directory, name, [this](const std::string& candidate) {
            fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return fd_ >= 0;
        });
        if (error != 0) {
            Unregister(step);
            FailCreate(output_, error);
        }
        name_ = std::move(name);
        step.Register([this](Registry&) { std::copy(name_.begin(), name_.end(), entry_->begin()); });
    }

    void RenameOverOutput()
    {
        Step step;
        if (::rename(name_.c_str(), output_.c_str()) != 0)
            FailCreate(output_, errno);  // the destructor removes the temporary file
        Unregister(step);
        name_.clear();
    }

    // Links the unnamed file in under the output's name. When a file of that name appeared
    // meanwhile (or the link is refused), it is linked in under a hidden name first and renamed
    // over the output, within one step, so that nothing stays behind.
    void LinkOverOutput()
    {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        Step step;
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, output_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            std::string name;
            int error = WithFreshName(DirectoryOf(output_), name, [&self](const std::string& candidate) {
                return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
            });
            if (error != 0)
                FailCreate(output_, error);
            if (::rename(name.c_str(), output_.c_str()) != 0) {
                error = errno;
                ::unlink(name.c_str());
                FailCreate(output_, error);
            }
        }
        ::close(std::exchange(fd_, -1));
    }

    void Unregister(Step& step) noexcept
    {
        step.Register([this](Registry& names) { names.erase(entry_); });
    }

    std::string output_;
    std::string name_;
    Registry::iterator entry_;
    int fd_ = -1;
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

PendingOutputFile::PendingOutputFile(const std::string& path, std::span<const ByteRange> pieces)
    : temporary_(std::make_unique<Temporary>(path))
{
    temporary_->Write(pieces);
}

PendingOutputFile::~PendingOutputFile() = default;

void PendingOutputFile::Publish()
{
    // The temporary file goes with this object whatever happens; a failed rename removes it.
    const std::unique_ptr<Temporary> temporary = std::move(temporary_);
    if (!temporary)
        throw EFCreateError("The output file was already published");
    try {
        temporary->Publish();
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Not enough memory to save the file");
    }
}

void PublishOutputFile(const std::string& path, std::span<const ByteRange> pieces)
{
    PendingOutputFile(path, pieces).Publish();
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
