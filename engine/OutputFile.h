// Saving an output file whole or not at all, and durably. The bytes are written to a temporary
// file in the output directory (unnamed where the system allows), synced to the disk, and only
// then given the output's name, by a link or a rename over an existing file. Until then an
// existing file of that name stays as it was; a failure (a full disk, a short write, a rename
// refused) removes the temporary file and leaves no new file. So a power cut leaves each output
// absent, as it was, or whole. The names themselves are made durable by SyncOutputDirectory,
// once for many files. No missing directory is created.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

using ByteRange = std::span<const std::uint8_t>;

// Checks that path may be written as creating or replacing it requires: its directory exists
// and may be written, and an existing file of that name is no directory and may be written
// (for root, the system's own rules apply: permission bits do not stop it). Creates nothing.
// Throws EFCreateError naming path and the system's reason.
void CheckOutputWritable(const std::string& path);

// Makes the file at path hold exactly the pieces, in order; no pieces give a file of 0 bytes.
// The new file's mode is that of any newly created file (0666 less the umask). Throws
// EFCreateError naming path and the system's reason; path is then left as it was.
void PublishOutputFile(const std::string& path, std::span<const ByteRange> pieces);

// PublishOutputFile in two steps, which may run on different threads: the constructor writes
// and syncs the complete temporary file beside path (an unnamed one, which holds a descriptor
// open until it is published), or, where unnamed files cannot be had, keeps the stream in
// memory; Publish gives it the output's name. A hidden temporary name exists only during a
// Publish, so a process killed at any moment leaves at most one per thread that publishes. A
// pending file that is destroyed unpublished leaves nothing. Both steps throw EFCreateError as
// PublishOutputFile does; one whose temporary file cannot be removed names it.
class PendingOutputFile {
public:
    PendingOutputFile(const std::string& path, std::span<const ByteRange> pieces);
    ~PendingOutputFile();
    PendingOutputFile(const PendingOutputFile&) = delete;
    PendingOutputFile& operator=(const PendingOutputFile&) = delete;

    // Once; after a failure the temporary file is already gone. Memory that cannot be had on
    // the way is EOutOfMemory.
    void Publish();

    // Bytes of the stream kept in memory until Publish; 0 when it waits on the disk.
    std::uint64_t HeldBytes() const;

private:
    class Temporary;
    std::unique_ptr<Temporary> temporary_;
};

// Makes the names of the files published into the directory of path durable: after it returns,
// a power cut loses none of them. Throws EFCreateError naming the directory when the system
// cannot say so.
void SyncOutputDirectory(const std::string& path);

// For benchmarks only: whether outputs are synced (by default they are), so that the cost of
// the syncs can be measured on its own. Takes effect for outputs written afterwards.
void SetOutputSyncs(bool on) noexcept;

// For the application's end while a worker may be saving. Removes the temporary file being
// written, if any, and makes every later step that creates, renames or removes a temporary
// file wait forever, in any thread, so that neither a temporary nor a partial output can
// appear afterwards. Call it on the main thread, once the process is about to end; the first
// call does the work, later calls do nothing.
void AbandonPendingOutputs();
