// The output directory opened once, the check of an output's name, and the pending file that
// holds an output's temporary file until its publish, in the steps OutputFile.h tells. The
// steps themselves each have a file of their own beside this one: the two forms of the
// temporary file (UnnamedTemporary.cpp, HeldStream.cpp), the group and directory syncs
// (OutputSyncs.cpp), the registry that AbandonPendingOutputs empties (TemporaryRegistry.cpp),
// the removal of what killed jobs left (LeftoverTemporaries.cpp), and below them the write loop
// (WriteAll.cpp), the link of an unnamed file (UnnamedLink.cpp), the one sync helper
// (SyncCalls.cpp), the owner and mode a replacement takes over (OwnerAndMode.cpp) and the
// temporary names (TemporaryNames.cpp). Nothing here creates a directory, and nothing ever
// writes through an output name: a name is only ever linked or renamed over.
#include "system/OutputFile.h"

#include <cerrno>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/Errors.h"
#include "system/HeldStream.h"
#include "system/OutputFailures.h"
#include "system/UniqueFd.h"
#include "system/UnnamedLink.h"
#include "system/UnnamedTemporary.h"

namespace {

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
