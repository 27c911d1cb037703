// The complete stream of an output before it appears (step 1 of OutputFile.h), in the output
// directory, in one of two forms chosen once, when the file is made: an unnamed file, written
// and synced by the thread that prepares the output (UnnamedTemporary.h), or the stream kept in
// memory for the thread that publishes it (HeldStream.h).
#pragma once

#include <cstdint>
#include <string>

#include "system/OutputFailures.h"
#include "system/OutputFile.h"

class UnnamedTemporary;

class PendingOutputFile::Temporary {
public:
    virtual ~Temporary() = default;
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // The steps that remain, up to the name; once. Returns the error with which the file system
    // refused a sync, or 0.
    virtual int Publish() = 0;

    virtual std::uint64_t HeldBytes() const noexcept { return 0; }

    // Step 3 ahead of the file's turn, where it is a new output's durable unnamed file;
    // whether the file has its name now (PendingOutputFile::NameAhead).
    virtual bool NameAhead() noexcept { return false; }

    // This file, where it is an unnamed file whose data waits for a group sync; else null.
    virtual UnnamedTemporary* WaitingForSync() noexcept { return nullptr; }

    // The directory the file was made in, through its descriptor: on that directory's file
    // system.
    const OutputDirectory& Directory() const noexcept { return dir_; }

protected:
    Temporary(const OutputDirectory& dir, const std::string& output)
        : dir_(dir), output_(output), entry_(EntryOf(output))
    {}

    const OutputDirectory& dir_;
    const std::string output_;  // the output's path, for messages
    const std::string entry_;   // its name in dir_
    int refusal_ = 0;           // the error with which the file system refused a sync
};
