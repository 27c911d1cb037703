// The stream held in memory and its hidden file (HeldStream.h). Nothing between the creation
// of the hidden file and its rename or removal needs memory, so that no failure leaves it
// behind unnamed.
#include "system/HeldStream.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "system/SyncCalls.h"
#include "system/TemporaryNames.h"
#include "system/WriteAll.h"

HeldStream::HeldStream(const OutputDirectory& dir, const std::string& output,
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

// Steps 1 to 3. The writing and the sync are no step: abandoning the outputs meanwhile removes
// the file by its registered name, and the rename never comes.
int HeldStream::Publish()
{
    const int dir = dir_.Descriptor();
    const OldFile old = OldFileAt(dir, entry_);
    UniqueFd fd = CreateHidden(old);
    const ByteRange stream(held_.data(), held_.size());
    int error = WriteAll(fd.Get(), std::span(&stream, 1));
    if (error == 0)
        error = SyncFileData(fd.Get(), refusal_);
    // After the last write, as for an unnamed file: a write by a process that is not root
    // clears the set-user-id and set-group-id bits.
    if (error == 0)
        TakeOwnerAndMode(fd.Get(), old);
    // Some file systems report a failed write only when the file is closed.
    const int closeError = fd.Close();
    if (error == 0 && closeError != EINTR)
        error = closeError;
    TemporaryStep step;
    const Unregistering unregistering{*this, step};
    if (error == 0 && ::renameat(dir, name_.c_str(), dir, entry_.c_str()) == 0)
        return refusal_;
    const Failed failed = error == 0 ? Failed::kCreate : Failed::kWrite;
    if (error == 0)
        error = errno;  // of the rename
    FailAndRemove(dir_, name_, output_, failed, error);
}

// Creates the hidden file, no more open than the file it replaces: with its permission bits
// (less the umask, until TakeOwnerAndMode sets them exactly), or as a new file.
UniqueFd HeldStream::CreateHidden(const OldFile& old)
{
    const mode_t mode = old.regular ? (old.status.st_mode & 0777) : 0666;
    const int dir = dir_.Descriptor();
    const std::size_t nameLength = FreshTemporaryName().size();
    TemporaryStep step;
    registration_ = step.Register(dir, nameLength);
    int fd = -1;
    int error = 0;
    std::string name;
    try {
        error = WithFreshName(name, [&](const std::string& candidate) {
            fd = ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            return fd >= 0;
        });
    } catch (...) {
        step.Unregister(registration_);  // no file was made
        throw;
    }
    if (error != 0) {
        step.Unregister(registration_);
        FailCreate(output_, error);
    }
    name_ = std::move(name);
    step.Name(registration_, name_);
    return UniqueFd(fd);
}
