// The unnamed file of an output (UnnamedTemporary.h): written, synced, and linked in under
// the output's name, directly for a new output, or under a hidden name renamed over an
// output it replaces.
#include "system/UnnamedTemporary.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/OwnerAndMode.h"
#include "system/SyncCalls.h"
#include "system/TemporaryNames.h"
#include "system/TemporaryRegistry.h"
#include "system/UnnamedLink.h"
#include "system/WriteAll.h"

UnnamedTemporary::UnnamedTemporary(const OutputDirectory& dir, const std::string& output,
                                   UniqueFd fd, std::span<const ByteRange> pieces, DataSync sync)
    : Temporary(dir, output), fd_(std::move(fd))
{
    int error = WriteAll(fd_.Get(), pieces);
    if (error == 0 && sync == DataSync::kNow)
        error = SyncFileData(fd_.Get(), refusal_);
    // The descriptor closes with the member: an unnamed file holds its space on the disk for as
    // long as it stays open.
    if (error != 0)
        FailWrite(output_, error);
    waitsForSync_ = sync == DataSync::kInAGroup;
}

// The name is taken back unless it no longer is this file's. The file is still open, so that
// no other file can have its inode number meanwhile.
UnnamedTemporary::~UnnamedTemporary()
{
    if (!namedAhead_)
        return;
    const int dir = dir_.Descriptor();
    TemporaryStep step;
    struct stat named{};
    struct stat file{};
    if (::fstatat(dir, entry_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(fd_.Get(), &file) == 0 && named.st_dev == file.st_dev &&
        named.st_ino == file.st_ino)
        ::unlinkat(dir, entry_.c_str(), 0);
}

int UnnamedTemporary::Publish()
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

bool UnnamedTemporary::NameAhead() noexcept
{
    if (waitsForSync_ || syncError_ != 0 || namedAhead_)
        return false;
    const int dir = dir_.Descriptor();
    TemporaryStep step;
    // linkat refuses a name that exists: an output to replace is left for its turn.
    if (ProcessUnnamedLink(dir).Link(fd_.Get(), dir, entry_.c_str()) != 0)
        return false;
    namedAhead_ = true;
    return true;
}

void UnnamedTemporary::SyncAlone() noexcept
{
    syncError_ = SyncFileData(fd_.Get(), refusal_);
    waitsForSync_ = false;
}

// Step 3. linkat refuses a name that exists (EEXIST), which is how an output to replace is
// found; the hidden link and its rename are one step, so that abandoning the outputs meanwhile
// cannot leave the hidden name behind.
void UnnamedTemporary::LinkOverOutput()
{
    const int dir = dir_.Descriptor();
    const UnnamedLink& link = ProcessUnnamedLink(dir);
    TemporaryStep step;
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
