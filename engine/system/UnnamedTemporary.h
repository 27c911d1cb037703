// The first way of saving: an unnamed file (O_TMPFILE) in the output directory that holds the
// whole stream, its data synced at once or by a group sync (OutputGroupSync), and linked in
// under the output's name when published, or ahead of its turn. Nothing can leave it behind:
// until it is linked it has no name, and the space it holds goes when it is closed.
#pragma once

#include <span>
#include <string>

#include "system/OutputTemporary.h"
#include "system/UniqueFd.h"

class UnnamedTemporary final : public PendingOutputFile::Temporary {
public:
    // Writes pieces into fd, an unnamed file opened in dir, and syncs its data at once when
    // sync says so. Throws EFCreateError (the file then closes with the unwinding).
    UnnamedTemporary(const OutputDirectory& dir, const std::string& output, UniqueFd fd,
                     std::span<const ByteRange> pieces, DataSync sync);
    // A name made ahead of the file's turn that its turn never reached is taken back.
    ~UnnamedTemporary() override;

    int Publish() override;
    bool NameAhead() noexcept override;
    UnnamedTemporary* WaitingForSync() noexcept override { return waitsForSync_ ? this : nullptr; }

    int Descriptor() const noexcept { return fd_.Get(); }
    int Refusal() const noexcept { return refusal_; }

    // The data on its own; a failure stays for Publish to throw.
    void SyncAlone() noexcept;

    // Its data was made durable with the rest of its file system.
    void Synced() noexcept { waitsForSync_ = false; }

private:
    void LinkOverOutput();

    UniqueFd fd_;
    bool waitsForSync_ = false;  // written for a group sync that has not reached it yet
    int syncError_ = 0;          // the failure of its own sync, for Publish to throw
    bool namedAhead_ = false;    // named by NameAhead, and not yet published
};
