// The second way of saving, where unnamed files cannot be had (exFAT, vfat, FUSE and network
// file systems, a process without /proc): the stream is kept in memory, and the publish writes
// it into a hidden file in the output directory, syncs that and renames it over the output.
// The hidden file is registered (TemporaryRegistry.h) for as long as it has its hidden name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "system/OutputTemporary.h"
#include "system/OwnerAndMode.h"
#include "system/TemporaryRegistry.h"
#include "system/UniqueFd.h"

class HeldStream final : public PendingOutputFile::Temporary {
public:
    // Copies the pieces. Throws std::bad_alloc.
    HeldStream(const OutputDirectory& dir, const std::string& output,
               std::span<const ByteRange> pieces);

    std::uint64_t HeldBytes() const noexcept override { return held_.size(); }

    int Publish() override;

private:
    // The registration of the hidden file ends with the step of its rename or removal.
    struct Unregistering {
        HeldStream& stream;
        TemporaryStep& step;
        ~Unregistering() { step.Unregister(stream.registration_); }
    };

    UniqueFd CreateHidden(const OldFile& old);

    std::vector<std::uint8_t> held_;  // the stream
    std::string name_;                // the hidden file it is written to, in dir_
    TemporaryRegistration registration_;
};
