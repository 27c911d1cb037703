// The encoders of one conversion job, set up with the job's settings: the work of each encoder
// thread (a conversion step of its own), the shape of the job's pool (EncoderPool.h) and the
// job's rule for its open files. Nothing here depends on the user interface.
//
// The rule for open files. Every output holds a descriptor from its temporary file's creation
// until its name is made: the files in flight on the pool, and those of a group waiting for
// its data sync (two groups while one is synced and the one before published). Together they
// take at most a quarter of the open-file limit (OutputDescriptors); the rest is the process's
// own (sources, the window, libraries). Of that quarter the pool's files in flight take at most
// half, so that the groups always have the other half and more.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "conversion/Conversion.h"
#include "job/EncoderPool.h"
#include "system/SourceList.h"

// The shape of a job's pool.
struct JobPoolPlan {
    unsigned threads = 1;
    EncoderPool::Limits limits;  // the files in flight and what they may reserve together
    // What each thread, the job thread among them, may keep of the memory its last file freed
    // (FreedMemoryKeptPerThread); set aside from the budget the files reserve from.
    std::uint64_t keptPerThread = 0;
};

// The descriptors a job's outputs may hold open at once under an open-file limit
// (RLIM_INFINITY for none): a quarter of it, at least 1.
std::size_t OutputDescriptors(rlim_t openFiles);

// What each thread of a job on up to `threads` encoder threads may keep of the memory its last
// file freed (KeepFreedMemoryPerThread, UsableMemory.h): a share of the encoding budget for
// each of them and the job thread, and never more than a photograph's buffers need.
std::uint64_t FreedMemoryKeptPerThread(std::uint64_t budget, unsigned threads);

// The pool for up to `threads` threads under an open-file limit and an encoding budget
// (EncodingBudget): the files in flight within half of OutputDescriptors, the threads within
// the files in flight, and the budget the files reserve from plus what every thread of the job
// keeps (FreedMemoryKeptPerThread for `threads` and the job thread) within budget. lookAheadDivisor
// (at least 1) divides the files in flight, for a pool that follows a failure for want of memory or
// descriptors.
JobPoolPlan PlanJobPool(unsigned threads, rlim_t openFiles, std::uint64_t budget,
                        unsigned lookAheadDivisor = 1);

// How far a group of outputs may grow: as usual, or behind a sync, while the group before it
// is still being synced.
enum class GroupGrowth { kUsual, kBehindASync };

// How many outputs one group sync may gather beside the pool's files in flight, where
// groupsAtOnce groups hold their files at once: a share of what is left of OutputDescriptors,
// and at most kMaxGroupFiles, or kMaxGroupFilesBehindASync (JobEncoders.cpp, with their
// reasons). At least 1.
std::size_t JobGroupFiles(std::size_t filesInFlight, rlim_t openFiles, std::size_t groupsAtOnce = 1,
                          GroupGrowth growth = GroupGrowth::kUsual);

// The most descriptors the outputs of a job of count files hold at once, where groupsAtOnce
// groups hold theirs: its groups' outputs and the pool's files in flight. The job grows the
// descriptor table to that at its start (DescriptorTable.h).
std::size_t JobDescriptorsAtMost(std::size_t count, rlim_t openFiles, std::size_t groupsAtOnce);

// Raises the soft open-file limit to the hard one as far as the system lets, once per job,
// and returns the limit then in force; RLIM_INFINITY for none.
rlim_t RaiseOpenFileLimit();

// The work of one encoder of a job: converts source `index` of sources into a pending file in
// the job's output directory (shared by every encoder, OutputFile.h) with the job's settings,
// its data waiting for a group sync (DataSync::kInAGroup). Each picture goes when its file is
// done; what its memory leaves to the next file is the allocator's policy
// (KeepFreedMemoryPerThread).
std::unique_ptr<EncoderPool::FileEncoder>
NewJobFileEncoder(std::shared_ptr<const SourceList> sources,
                  std::shared_ptr<const OutputDirectory> outDir, const EncoderSettings& settings);
