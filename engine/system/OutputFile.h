// Saving an output file whole or not at all, and durably. This header tells how an output is
// written; the files beside it keep to it, each one step or concern (OutputFile.cpp names
// them).
//
// Every output goes into an output directory opened once (OutputDirectory): each temporary
// file, name, check, removal and sync below is made relative to that descriptor, never through
// the directory's path again, so a directory moved, or replaced by a link, while outputs are
// being written goes on receiving them where it is, and whatever now has its path receives
// nothing. Messages still name files by their output paths.
//
// Each output takes these steps. Until step 3 an existing file of the output's name stays as
// it was; a failure at any step (a full disk, a short write, a rename refused) removes
// the temporary file and leaves no new file. No missing directory is created.
//   1. The temporary file. The stream goes into an unnamed file (O_TMPFILE) in the output
//      directory, which nothing can leave behind. Where unnamed files cannot be had (exFAT,
//      vfat, FUSE and network file systems, a process without /proc) the stream waits in
//      memory, and the publish writes it into a hidden file in the output directory.
//   2. The data sync. The temporary file's data is made durable (fdatasync) before any name
//      points at it: at once, or for many unnamed files together (OutputGroupSync).
//   3. The name. A new output's unnamed file is linked in under the output's name. A file that
//      replaces an output first takes the old file's owner and group where the process may set
//      them, and then its permission bits (in that order, since a change of owner clears the
//      set-user and set-group bits); the unnamed file is then linked in under a hidden name
//      and that name renamed over the output (a hidden file of step 1 is renamed likewise). An
//      output name that is a symbolic link is replaced by the new file: the file it names is
//      never written.
//   4. The directory sync. The names are made durable by SyncOutputDirectory (fsync of the
//      output directory), once for many files: a job syncs its directory once, at its end.
// So a power cut leaves each output absent, as it was, or whole. Until the directory sync a
// name is only as durable as the file system has made it by itself: after a power cut during
// a job, an output the job has already reported may be absent, or still the old file, though
// its data was durable. Where a group sync takes one syncfs (GroupSyncWay::kWholeFileSystem:
// ext4, XFS, Btrfs, F2FS), that syncfs also makes durable every name made in its file system
// before it began: a name made before a later group's syncfs began is durable once that
// syncfs has returned without failing. A job starts each group's sync only once the names of
// the group two before it are made, so that after a power cut only the outputs of the last two
// groups it named can lack their names. Elsewhere (a sync per file, a stream held in memory, a
// syncfs that failed) names wait for the directory sync. A job may name new outputs
// ahead of their turn, once their data is durable (PendingOutputFile::NameAhead): a job that
// fails, or whose window raises, takes those names back before it says it is done, but after a
// power cut or a kill a few files past the last one the job reported may have their names,
// each of them whole. A hidden name exists only
// during the publish of one file, so a process killed at any moment leaves at most one per
// thread that publishes; a hidden file that a failed save cannot remove is named in its
// failure (EFCreateError::LeftBehind). A file system that refuses to sync (some FUSE and
// network file systems answer EINVAL or ENOSYS) gets the files all the same; the calls below
// say so instead of failing. Every sync, of a file's data, of a file system or of the
// directory, takes the same way: retried when a signal interrupts it, a refusal told apart
// from a failure.
//
// Hidden temporary names say which boot of the system and which process made them
// (TemporaryNames.h), so that a later job can tell the leftovers of a killed process
// (RemoveLeftoverTemporaries) from the files of a job still running.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

using ByteRange = std::span<const std::uint8_t>;

// The output directory of a job, opened once, read-only and never written through its path
// again; the calls below reach it only through this descriptor, from any number of threads at
// once. Opening it never fails: a directory that cannot be opened keeps the system's reason,
// and every output into it then fails with it ("Cannot create file ...", as a missing
// directory, a file in its place or a directory that may not be searched would make it fail).
// A directory that may be written and searched but not read (mode 0300) is held all the same,
// so outputs still go into it; its sync then fails as opening it for the sync would. It must
// outlive every pending file, group sync and call given it.
class OutputDirectory {
public:
    // path as the job names the directory; an empty text stands for the root, as it does in
    // output paths (messages about the directory itself then name it "/").
    explicit OutputDirectory(const std::string& path);
    ~OutputDirectory();
    OutputDirectory(const OutputDirectory&) = delete;
    OutputDirectory& operator=(const OutputDirectory&) = delete;

    // The path given, from which output paths are made.
    const std::string& Path() const noexcept { return path_; }
    // The descriptor, -1 when the directory could not be opened (OpenError says why).
    int Descriptor() const noexcept { return fd_; }
    int OpenError() const noexcept { return openError_; }
    // Why the descriptor cannot read or sync the directory (EACCES for one that may not be
    // read); 0 when it can.
    int ReadError() const noexcept { return readError_; }

private:
    std::string path_;
    int fd_ = -1;
    int openError_ = 0;
    int readError_ = 0;
};

// The directory part of an output path, as it names the directory: "." for a bare name, "/"
// for a name in the root.
std::string OutputDirectoryOf(const std::string& path);

// What a look at an output's name found: something to replace, or nothing; kNotKnown where
// nobody looked.
enum class OutputFound { kNotKnown, kNothing, kSomething };

// Checks that path, an output in dir, may be written as creating or replacing it requires: its
// directory may be written, and an existing file of that name is no directory and may be
// written (for root, the system's own rules apply: permission bits do not stop it). Creates
// nothing. Returns what it found at the name. Throws EFCreateError naming path and the
// system's reason.
OutputFound CheckOutputWritable(const OutputDirectory& dir, const std::string& path);

// An output's save in two parts, which may run on different threads: the constructor takes
// steps 1 and 2 (an unnamed file holds a descriptor open until it is published; a stream kept
// in memory waits for Publish), and Publish what remains up to step 3. A pending file that is
// destroyed unpublished leaves nothing. The output then holds exactly the pieces, in order (no
// pieces give a file of 0 bytes); a new file's mode is that of any newly created file (0666
// less the umask), a replaced one's the old file's. Both parts throw EFCreateError naming the
// output's path and the system's reason, the output then left as it was; one whose temporary
// file cannot be removed names it.
// When the data of an unnamed temporary file is made durable (step 2): at once, by the
// constructor (one fdatasync for the file), or later, for many files by one call
// (OutputGroupSync); Publish syncs one alone that no group sync reached.
enum class DataSync { kNow, kInAGroup };

class PendingOutputFile {
public:
    // path is the output in dir: its name there is the text after its last '/'. found is what
    // a check before the save found at the name (CheckOutputWritable): an output found there
    // is never named ahead (NameAhead).
    PendingOutputFile(const OutputDirectory& dir, const std::string& path,
                      std::span<const ByteRange> pieces, DataSync sync = DataSync::kNow,
                      OutputFound found = OutputFound::kNotKnown);
    ~PendingOutputFile();
    PendingOutputFile(const PendingOutputFile&) = delete;
    PendingOutputFile& operator=(const PendingOutputFile&) = delete;

    // Once; after a failure the temporary file is already gone, unless the failure names it
    // (EFCreateError::LeftBehind). Memory that cannot be had on the way is EOutOfMemory.
    // Returns 0, or the system's error with which the file system refused to sync the file (it
    // is saved, but only as durable as the file system keeps it).
    int Publish();

    // Bytes of the stream kept in memory until Publish; 0 when it waits on the disk.
    std::uint64_t HeldBytes() const;

    // An unnamed file written with DataSync::kInAGroup whose data no sync has reached yet.
    bool WaitsForSync() const;

    // Step 3 ahead of the file's turn, from any one thread while no other uses the file: an
    // unnamed file whose data is durable gets its name where no file has that name yet.
    // Returns whether the file has its name now; anything else (a name to replace, a file
    // that waits for its sync or in memory, an output found at the name before the save, any
    // failure) leaves the file as it was for
    // Publish, which a file named ahead still needs: it then only returns. A file named ahead
    // and destroyed unpublished has its name taken back, so that a job that ends before the
    // file's turn leaves what it would have left without it.
    bool NameAhead() noexcept;

    // The temporary file of step 1, in one of its two forms (OutputTemporary.h).
    class Temporary;

private:
    friend class OutputGroupSync;
    std::unique_ptr<Temporary> temporary_;
    OutputFound found_ = OutputFound::kNotKnown;
};

// How a group sync makes the data of many unnamed files durable on a file system of a kind
// (statfs's f_type): one syncfs of the whole file system, where that writes every dirty file's
// data and waits for the device, and reports write-back errors since the descriptor's last
// syncfs (ext4, XFS, Btrfs, F2FS); elsewhere one fdatasync per file, since a FUSE file system's
// syncfs reaches its daemon at best and a network file system's answers for its server.
enum class GroupSyncWay { kWholeFileSystem, kEachFile };
GroupSyncWay GroupSyncWayOf(long fileSystemType);

// Makes the data of many pending files durable at once, for one job's output directory, in
// the way its file system takes (GroupSyncWayOf; each file also where the directory's file
// system cannot be told, or the directory cannot be read). A syncfs serves only the files on the
// directory's own file system; a file elsewhere, or every file when syncfs fails or is
// refused, gets its own fdatasync, and only a failure of that is the file's: its Publish throws
// it. Made from the directory opened before the job's first output is written, so that
// syncfs reports every write-back error since then.
class OutputGroupSync {
public:
    explicit OutputGroupSync(const OutputDirectory& dir);
    OutputGroupSync(const OutputGroupSync&) = delete;
    OutputGroupSync& operator=(const OutputGroupSync&) = delete;

    // Syncs the files of group that wait for a sync. Returns 0, or the error with which the file
    // system refused a file's sync (as PendingOutputFile::Publish returns it).
    int Sync(std::span<PendingOutputFile* const> group) noexcept;

private:
    const OutputDirectory& dir_;
    bool wholeFileSystem_ = false;
    unsigned long device_ = 0;  // the directory's file system (st_dev), where wholeFileSystem_
};

// Makes the names of the files published into dir durable: after it returns, a power cut loses
// none of them. Throws EFCreateError naming the directory when the system cannot say so.
// Returns 0, or the system's error with which the file system refused the sync.
int SyncOutputDirectory(const OutputDirectory& dir);

// A temporary file of the program that could not be removed.
struct LeftTemporary {
    std::string path;
    std::string reason;  // the system's message
};

// Removes the program's own hidden temporary files in dir that no running job can still own:
// those made during an earlier boot of this system or by a process of this boot that has
// ended, those of this process that no save of it has under way, and any that has not changed
// for an hour (a temporary name lives for one file's save). Touches nothing else: no other
// name, nothing but regular files. Returns the files it could not remove, by the directory's
// path; a directory that cannot be listed gives none.
std::vector<LeftTemporary> RemoveLeftoverTemporaries(const OutputDirectory& dir);

// For the application's end while a worker may be saving. Removes the temporary file being
// written, if any, and makes every later step that creates, renames or removes a temporary
// file wait forever, in any thread, so that neither a temporary nor a partial output can
// appear afterwards. Call it on the main thread, once the process is about to end; the first
// call does the work, later calls do nothing.
void AbandonPendingOutputs();
