// The encoder pool of one conversion job (EncoderPool.h), set up with the job's settings: one
// conversion step per encoder thread, the files in flight bounded by the open-file limit, and
// a memory budget taken from the memory the process may use. Nothing here depends on the user
// interface.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "conversion/Conversion.h"
#include "job/EncoderPool.h"
#include "system/SourceList.h"

// The shape of a job's pool.
struct JobPoolPlan {
    unsigned threads = 1;
    EncoderPool::Limits limits;   // the files in flight and what they may reserve together
    std::uint64_t keepLimit = 0;  // what each thread may keep of its last picture between files
};

// The pool for up to `threads` threads under an open-file limit (RLIM_INFINITY for none) and an
// encoding budget (EncodingBudget): the files in flight, each of which may hold a descriptor
// until it is published, stay within an eighth of the open-file limit (a group of outputs
// waiting for their sync takes up to another eighth: JobGroupFiles), the threads within the
// files in flight, and the budget the files reserve from plus what the threads keep within
// budget. lookAheadDivisor (at least 1) divides the files in flight, for a pool that follows a
// failure for want of memory or descriptors.
JobPoolPlan PlanJobPool(unsigned threads, rlim_t openFiles, std::uint64_t budget,
                        unsigned lookAheadDivisor = 1);

// How many outputs one group sync may gather: each holds a descriptor open until it is
// published, so the group and the files in flight beside it stay within a quarter of the
// open-file limit (OpenFileLimit), and a group is at most kMaxGroupFiles (JobEncoders.cpp, with
// its reason). At least 1.
std::size_t JobGroupFiles(std::size_t filesInFlight);

// The open-file limit, its soft value raised to the hard one first, as far as the system lets;
// RLIM_INFINITY for none.
rlim_t OpenFileLimit();

// A pool of up to `threads` encoder threads for the files of sources from first on, writing
// into outDir (shared with every encoder thread); its memory budget is a share of usableMemory (0:
// what the system says), and its look-ahead PlanJobPool's with lookAheadDivisor. Raises the soft
// open-file limit to the hard one. Null when not even one encoder thread can be had: the job's
// worker then converts alone.
std::unique_ptr<EncoderPool> NewJobEncoderPool(const std::shared_ptr<const SourceList>& sources,
                                               const std::shared_ptr<const OutputDirectory>& outDir,
                                               const EncoderSettings& settings, unsigned threads,
                                               std::uint64_t usableMemory, std::size_t first = 0,
                                               unsigned lookAheadDivisor = 1) noexcept;
