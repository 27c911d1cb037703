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

// The groups of outputs that hold descriptors at once where a sync thread syncs one while the
// job thread publishes the one before it (JobOutputs.h).
constexpr std::size_t kGroupsAtOnceBesideASync = 2;

// How many outputs one group sync may gather beside the pool's files in flight, where
// groupsAtOnce groups hold their files at once: a share of what is left of OutputDescriptors,
// and at most kMaxGroupFiles, or kMaxGroupFilesBehindASync (JobEncoders.cpp, with their
// reasons). At least 1.
std::size_t JobGroupFiles(std::size_t filesInFlight, rlim_t openFiles, std::size_t groupsAtOnce = 1,
                          GroupGrowth growth = GroupGrowth::kUsual);

// The descriptors the outputs of a job of count files hold at once where groupsAtOnce groups
// hold theirs and the disk keeps up: its groups at their usual bound and the pool's files in
// flight (behind a slow sync a group holds more, and the table grows as it goes). The
// descriptor table is grown to that at once (DescriptorTable.h).
std::size_t JobDescriptors(std::size_t count, rlim_t openFiles, std::size_t groupsAtOnce);

// For a program's main(), before it starts any thread: raises the open-file limit and grows
// the descriptor table for a job of many files. With one thread the growth takes
// microseconds; a job that grows it later waits for an RCU grace period (DescriptorTable.h).
void PrepareProcessForJobs() noexcept;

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
