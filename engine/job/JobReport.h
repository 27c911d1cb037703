// What a job tells the user at its end besides its failure: the directories of the tree that
// could not be read, the links to directories that the walk did not follow, the outputs
// that sources sharing a name wrote more than once, the program's temporary files that could
// not be removed, and an output directory whose file system refused to sync. The
// outputs go flat into one directory, so a/x.bmp and b/x.bmp both write x.jpg and the later
// file replaces the earlier one's output. Output paths are compared byte for byte, as the file
// system compares names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "system/OutputFile.h"
#include "system/SourceList.h"
#include "system/SourceScan.h"

// An output written more than once in one job.
struct ReplacedOutput {
    std::string output;
    // Every source that wrote it, in the order they were written: each replaced the output of
    // the one before, and the last one's picture is what the file holds. A compact list, since
    // a job may have a million sources that share names.
    SourceList sources;
};

struct JobReport {
    std::vector<SkippedDirectory> skipped;
    // Paths of the links, in the order the walk met them.
    std::vector<std::string> notFollowed;
    // Ordered by the moment each output was first replaced.
    std::vector<ReplacedOutput> replaced;
    // Temporary files of the program that stay: leftovers of earlier jobs that could not be
    // removed, and those of this job whose removal failed after a save that was then retried.
    std::vector<LeftTemporary> temporariesLeft;
    // Set when the file system of the output directory refused to sync: the outputs are saved
    // but not made durable. directory is the job's output directory; reason the system's message.
    struct NotDurable {
        std::string directory;
        std::string reason;
    };
    std::vector<NotDurable> notDurable;  // at most one

    // One warning for each entry of each list above: what the end-of-job box accounts for.
    std::size_t Warnings() const
    {
        return skipped.size() + notFollowed.size() + replaced.size() + temporariesLeft.size() +
               notDurable.size();
    }
    bool Empty() const { return Warnings() == 0; }
};

// The outputs that sources of one job share, found once from the whole source list, so that
// the end of the job can tell which of them were really written more than once even when it
// ended part-way. Only what is shared is kept: for a list of distinct names, nothing.
class SharedOutputs {
public:
    SharedOutputs() = default;
    // Throws EOutOfMemory when the names cannot be compared for want of memory.
    SharedOutputs(const SourceList& sources, const std::string& outDir);

    // The outputs that the first `converted` sources of the list wrote more than once.
    std::vector<ReplacedOutput> WrittenBy(std::size_t converted) const;

private:
    // One output written by writers_ members_[first, first + count), ascending.
    struct Shared {
        std::string output;
        std::size_t first;
        std::size_t count;
    };
    std::vector<Shared> shared_;          // ordered by the place of each output's second source
    std::vector<std::uint64_t> members_;  // places in places_ and writers_, output by output
    std::vector<std::uint64_t> places_;   // where each writer stands in the source list, ascending
    SourceList writers_;                  // every source that shares its output, in list order
};
