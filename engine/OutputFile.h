// Saving an output file whole or not at all. The bytes are written to a hidden temporary file
// in the output directory, which is renamed over the output path once every byte is on its way
// to the disk. Until then an existing file of that name stays as it was; a failure (a full
// disk, a short write, a rename refused) removes the temporary file and leaves no new file.
// No missing directory is created. The file is not synced: the rename only has to make sure
// that no reader ever sees a partial file while the program runs.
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
// the complete temporary file beside path, Publish renames it over path. A pending file that
// is destroyed unpublished is removed. Both steps throw EFCreateError as PublishOutputFile does.
class PendingOutputFile {
public:
    PendingOutputFile(const std::string& path, std::span<const ByteRange> pieces);
    ~PendingOutputFile();
    PendingOutputFile(const PendingOutputFile&) = delete;
    PendingOutputFile& operator=(const PendingOutputFile&) = delete;

    // Once; after a failure the temporary file is already gone. Memory that cannot be had on
    // the way is EOutOfMemory.
    void Publish();

private:
    class Temporary;
    std::unique_ptr<Temporary> temporary_;
};

// For the application's end while a worker may be saving. Removes the temporary file being
// written, if any, and makes every later step that creates, renames or removes a temporary
// file wait forever, in any thread, so that neither a temporary nor a partial output can
// appear afterwards. Call it on the main thread, once the process is about to end; the first
// call does the work, later calls do nothing.
void AbandonPendingOutputs();
