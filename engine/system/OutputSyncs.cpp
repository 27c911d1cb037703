// The group and directory syncs of a job's outputs (OutputGroupSync and SyncOutputDirectory in
// OutputFile.h): steps 2 and 4, through the output directory's descriptor and the one sync
// helper (SyncCalls.h).
#include "system/OutputFile.h"

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <sys/statfs.h>

#include "system/Errors.h"
#include "system/OutputFailures.h"
#include "system/SyncCalls.h"
#include "system/UnnamedTemporary.h"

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
        wholeFileSystem_ && SyncFileSystem(dir_.Descriptor(), refused) == 0 && refused == 0;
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
                                             : SyncDirectoryEntries(dir.Descriptor(), refusal);
    if (error != 0)
        throw EFCreateError("Cannot save the output directory \"" + DirectoryText(dir) + "\". " +
                                std::strerror(error),
                            error);
    return refusal;
}
