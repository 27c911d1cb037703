// Whole-or-nothing output files: a hidden temporary file beside the output, named
// ".quillmere-XXXXXXXXXXXX.tmp" and created exclusively, is written completely and then renamed
// over the output path. Every temporary file that exists is registered, and one mutex is held
// around each creation, rename and removal of one, so that AbandonPendingOutputs can remove them
// and then keep every later such step from running by holding the mutex for good.
#include "OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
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
    std::mutex mutex;
    std::vector<std::string> temporaries;
};

// Never destroyed: after AbandonPendingOutputs its mutex stays locked until the process ends.
PendingOutputs& Pending()
{
    static PendingOutputs* pending = new PendingOutputs;
    return *pending;
}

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

// A registered temporary file beside an output; removed unless renamed over the output.
class PendingOutputFile::Temporary {
public:
    explicit Temporary(const std::string& output) : output_(output)
    {
        const std::string directory = DirectoryOf(output);
        PendingOutputs& pending = Pending();
        std::lock_guard lock(pending.mutex);
        pending.temporaries.reserve(pending.temporaries.size() + 1);
        for (int attempt = 0; attempt < kTemporaryNameAttempts && fd_ < 0; ++attempt) {
            std::string name = TemporaryName(directory);
            fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0)
                name_ = std::move(name);
            else if (errno != EEXIST)
                FailCreate(output_, errno);
        }
        if (fd_ < 0)
            FailCreate(output_, EEXIST);
        pending.temporaries.push_back(name_);  // cannot throw: reserved above
    }

    ~Temporary()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (name_.empty())
            return;
        PendingOutputs& pending = Pending();
        std::lock_guard lock(pending.mutex);
        ::unlink(name_.c_str());
        Unregister(pending);
    }

    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    void Write(std::span<const ByteRange> pieces)
    {
        if (const int error = WriteAll(fd_, pieces))
            FailWrite(output_, error);
        const int fd = std::exchange(fd_, -1);
        // Some file systems report a failed write only when the file is closed.
        if (::close(fd) != 0 && errno != EINTR)
            FailWrite(output_, errno);
    }

    void RenameOverOutput()
    {
        PendingOutputs& pending = Pending();
        std::lock_guard lock(pending.mutex);
        if (::rename(name_.c_str(), output_.c_str()) != 0)
            FailCreate(output_, errno);  // the destructor removes the temporary file
        Unregister(pending);
        name_.clear();
    }

private:
    void Unregister(PendingOutputs& pending) noexcept
    {
        auto& names = pending.temporaries;
        names.erase(std::remove(names.begin(), names.end(), name_), names.end());
    }

    std::string output_;
    std::string name_;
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
    temporary->RenameOverOutput();
}

void PublishOutputFile(const std::string& path, std::span<const ByteRange> pieces)
{
    PendingOutputFile(path, pieces).Publish();
}

void AbandonPendingOutputs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        PendingOutputs& pending = Pending();
        pending.mutex.lock();  // never unlocked: the process is about to end
        for (const std::string& name : pending.temporaries)
            ::unlink(name.c_str());
        pending.temporaries.clear();
    });
}
