// The job's resource plan: what a conversion job takes of what the system gives it (memory,
// threads, open files) and how it groups its outputs' syncs, each figure once, with its reason.
// The pool (EncoderPool.h) and the job's outputs (JobOutputs.h) only keep to the plan; what the
// system gives is read in system/ (UsableMemory.h). Nothing here depends on the user interface.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "job/EncoderPool.h"

// ---- Memory ----

// The memory budget of the files in flight (EncodingBudget): a share of the memory the process
// may use, so that the job leaves room for everything else the user runs; without a figure
// from the system, a budget that any machine this runs on can afford.
inline constexpr std::uint64_t kEncodingBudgetShare = 4;
inline constexpr std::uint64_t kFallbackEncodingBudget = std::uint64_t{512} << 20;

// What the threads keep of freed memory between files (FreedMemoryKeptPerThread, set with
// KeepFreedMemoryPerThread, UsableMemory.h), so that the next file finds it there: at most this
// share of the budget for all of them together, and at most kMostKeptPerThread each. With the
// allocator's own trim threshold a photograph's memory goes back after every file, and each
// file then faults it in afresh under the process's one memory-map lock: 3,000 1920 x 1080
// photographs at q75 baseline on 15 processors spent 11.7 s in the kernel that way, against
// 1.6 s with the memory kept, beside the bare libjpeg loops' 1.4 s (docs/PERFORMANCE.md). Such
// a photograph takes some 13 MiB in blocks below the allocator's mapping threshold (its rows,
// its stream, in progressive mode its coefficients, libjpeg's buffers), so each thread keeps two
// of those; the memory of larger pictures is mapped on its own and goes back when freed
// (kLargeBlockBytes, UsableMemory.h).
inline constexpr std::uint64_t kKeptShareOfBudget = 8;
inline constexpr std::uint64_t kMostKeptPerThread = std::uint64_t{32} << 20;

// A picture whose memory, once freed, is handed back to the system at once: the cost of
// handing it back is small beside its encoding. Such a picture is also encoded on the pool's
// free threads (EncoderPool.h), whose parallel encoder gives its memory back just so.
inline constexpr std::uint64_t kLargePictureBytes = std::uint64_t{64} << 20;

// The memory budget of the files in flight: a share (kEncodingBudgetShare) of the memory the
// process may use (UsableMemoryBytes, UsableMemory.h; usableMemory when it is not 0), or
// kFallbackEncodingBudget when the system gives no figure.
std::uint64_t EncodingBudget(std::uint64_t usableMemory = 0);

// What each thread of a job on up to `threads` encoder threads may keep of the memory its last
// file freed: a share of the encoding budget for each of them and the job thread, and never
// more than a photograph's buffers need.
std::uint64_t FreedMemoryKeptPerThread(std::uint64_t budget, unsigned threads);

// ---- Threads ----

// The encoder threads of a job of `count` files, where `asked` is the job's EncoderThreads (0:
// one per processor the process may use, UsableProcessors): 1, no pool, for a single file, which
// gains nothing from a second thread.
unsigned JobEncoderThreads(std::size_t count, unsigned asked);

// The processors one picture's encoding may use (EncoderSettings::Processors) in a job of
// `count` files, by the encoder that converts it: every processor for a job of one file, which
// runs without a pool (a large picture is then encoded in parallel, with the same bytes), and
// on the pool, whose threads that have no file take a large picture's bands and segments
// (EncoderPool.h); 1 for the job thread alone in a job of many files (a file converted again
// after a failure on the pool stays on one processor).
unsigned PictureEncodingProcessors(std::size_t count, unsigned asked, bool onPool);

// ---- Open files ----
//
// Every output holds a descriptor from its temporary file's creation until its name is made:
// the files in flight on the pool, and those of a group waiting for its data sync (two groups
// while one is synced and the one before published). Together they take at most a quarter of
// the open-file limit (OutputDescriptors); the rest is the process's own (sources, the window,
// libraries). Of that quarter the pool's files in flight take at most half, so that the groups
// always have the other half and more.
inline constexpr rlim_t kOpenFilesPerOutputDescriptor = 4;
inline constexpr std::size_t kOutputDescriptorsPerFileInFlight = 2;

// Raises the soft open-file limit to the hard one as far as the system lets, once per job,
// and returns the limit then in force; RLIM_INFINITY for none.
rlim_t RaiseOpenFileLimit();

// The descriptors a job's outputs may hold open at once under an open-file limit
// (RLIM_INFINITY for none): a quarter of it, at least 1.
std::size_t OutputDescriptors(rlim_t openFiles);

// ---- The pool ----

// Files handed to the encoder threads beyond the one the worker saves next, per thread: enough
// to keep every thread busy while the worker names a group of outputs and notifies, and waits
// for the group's sync where the sync thread has not finished it (a group's syncfs takes 10 to
// 20 ms, in which a thread encodes a few dozen small pictures; large ones are held back by the
// memory budget instead). The open files bound them as well.
inline constexpr std::size_t kLookAheadPerThread = 32;
inline constexpr std::size_t kMaxLookAhead = 512;

// The shape of a job's pool.
struct JobPoolPlan {
    unsigned threads = 1;
    EncoderPool::Limits limits;  // the files in flight and what they may reserve together
    // What each thread, the job thread among them, may keep of the memory its last file freed
    // (FreedMemoryKeptPerThread); set aside from the budget the files reserve from.
    std::uint64_t keptPerThread = 0;
};

// The pool for up to `threads` threads under an open-file limit and an encoding budget
// (EncodingBudget): the files in flight within half of OutputDescriptors, the threads within
// the files in flight, and the budget the files reserve from plus what every thread of the job
// keeps (FreedMemoryKeptPerThread for `threads` and the job thread) within budget. lookAheadDivisor
// (at least 1) divides the files in flight, for a pool that follows a failure for want of memory or
// descriptors.
JobPoolPlan PlanJobPool(unsigned threads, rlim_t openFiles, std::uint64_t budget,
                        unsigned lookAheadDivisor = 1);

// ---- Groups of outputs ----
//
// A group's data is made durable by one sync. A group ends after kGroupTime from its first
// file or kMaxGroupFiles files (JobGroupFiles), whichever comes first: enough that the sync's
// cost spreads over many small files (90,000 tiny pictures take some 15 % longer with groups of
// 256 and 20 ms), few and soon enough that the progress display moves on smoothly, in small
// steps. While the group before it is still being synced (on a busy disk a syncfs waits for
// every other program's data as well, for seconds), a group grows on, up to
// kMaxGroupFilesBehindASync (GroupGrowth::kBehindASync): the progress display waits for that
// sync anyway, and each further sync would wait as long again.
inline constexpr std::chrono::milliseconds kGroupTime{40};
inline constexpr std::size_t kMaxGroupFiles = 1024;
inline constexpr std::size_t kMaxGroupFilesBehindASync = 8 * kMaxGroupFiles;

// How far a group of outputs may grow: as usual, or behind a sync, while the group before it
// is still being synced.
enum class GroupGrowth { kUsual, kBehindASync };

// The groups of outputs that hold descriptors at once where a sync thread syncs one while the
// job thread publishes the one before it (JobOutputs.h).
inline constexpr std::size_t kGroupsAtOnceBesideASync = 2;

// How many outputs one group sync may gather beside the pool's files in flight, where
// groupsAtOnce groups hold their files at once: a share of what is left of OutputDescriptors,
// and at most kMaxGroupFiles, or kMaxGroupFilesBehindASync. At least 1.
std::size_t JobGroupFiles(std::size_t filesInFlight, rlim_t openFiles, std::size_t groupsAtOnce = 1,
                          GroupGrowth growth = GroupGrowth::kUsual);

// For a program's main(), before it starts any thread: raises the open-file limit and grows
// the descriptor table (DescriptorTable.h) for what the outputs of a job of many files hold at
// once where the disk keeps up: two groups at their usual bound beside the pool's files in
// flight (behind a slow sync a group holds more, and the table grows as it goes). With one
// thread the growth takes microseconds; one while the job's threads run waits for an RCU grace
// period each time the table doubles.
void PrepareProcessForJobs() noexcept;
