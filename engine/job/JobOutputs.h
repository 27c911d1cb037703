// The outputs of one conversion job, made in list order: each file prepared ahead on the
// encoder pool (EncoderPool.h) or, on one processor, by the job thread itself; the prepared
// files gathered into groups whose data one sync makes durable; then each published under its
// name, the names made durable by the folder's sync at the end. A group's sync runs on a thread
// of its own (BackgroundGroupSync.h) while the job thread gathers the next group; once it ends,
// the job thread publishes the synced group and, between its names, goes on gathering the next
// one, which the sync thread takes as soon as it is complete. Where the system gives no such
// thread, the job thread syncs each group itself between the two. The job thread alone uses
// it; the notices and the percentage are the job's (ConvertThread.h).
//
// The promise that a job on the pool gives what one thread gives is kept here. A file that
// fails on the pool may have failed for want of what the files in flight beside it held
// (memory, descriptors, disk space), so the pool goes, with everything it prepared after that
// file, and the file is converted again alone: only a failure then is the job's. One thread
// keeps the same rule, since its outputs that wait for their group's sync hold descriptors too,
// and what a failed try freed stays with the allocator: a file that fails there is converted
// again by a fresh encoder, once the outputs before it have their names and that memory has
// gone back. A want of memory in the job thread's own hand-offs while a pool works (gathering a
// group, syncing it) is no failure either: the pool and the group go, and the group's files
// are converted alone. A pool that cannot be made leaves the job to convert alone (WhyAlone
// says why). After a failure a new pool takes on the files after the group (PoolPolicy says
// how far it looks ahead, and when pools end for the job).
#pragma once

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conversion/Conversion.h"
#include "job/EncoderPool.h"
#include "system/BackgroundGroupSync.h"
#include "system/OutputFile.h"

// Why a file from the pool failed, as far as it matters for the pool that follows: memory and
// descriptors are what the other files in flight hold.
enum class PoolFailure { kMemory, kDescriptors, kOther };

// By the error's number (Exception::Errno; std::bad_alloc is a want of memory), never by its
// words: ENOMEM is memory, EMFILE and ENFILE are descriptors.
PoolFailure PoolFailureOf(const std::exception_ptr& error) noexcept;

// How a job goes on after files from its pools failed: each failure for want of memory or
// descriptors halves the look-ahead of the pool that follows, and after a second failure of
// one kind the job converts the rest alone.
class PoolPolicy {
public:
    void After(PoolFailure failure) noexcept;
    // Divides the files in flight of the next pool (PlanJobPool).
    unsigned LookAheadDivisor() const noexcept { return lookAheadDivisor_; }
    bool PoolsEnded() const noexcept { return ended_; }
    // No pool at all for the rest of the job.
    void EndPools() noexcept { ended_ = true; }

private:
    static constexpr int kFailuresOfAKind = 2;
    static constexpr unsigned kLookAheadDivisorAfterFailure = 2;
    static constexpr std::size_t kKinds = static_cast<std::size_t>(PoolFailure::kOther) + 1;

    std::array<int, kKinds> failures_{};
    unsigned lookAheadDivisor_ = 1;
    bool ended_ = false;
};

class JobOutputs {
public:
    // What the outputs are made with.
    struct Conversion {
        std::size_t count = 0;             // files in the source list
        unsigned threads = 1;              // encoder threads wanted; 1 for none
        std::uint64_t budget = 0;          // what the files in flight may reserve (EncodingBudget)
        rlim_t openFiles = RLIM_INFINITY;  // the open-file limit (JobPlan.h)
        // The output directory, opened at the job's start: every output and sync goes through
        // it (OutputFile.h).
        std::shared_ptr<const OutputDirectory> outputDirectory;
        // The work of one encoder: one per thread of a pool (onPool), and one for the job
        // thread alone.
        std::function<std::unique_ptr<EncoderPool::FileEncoder>(bool onPool)> newEncoder;
    };

    // Starts the pool where conversion asks for more than one thread and there are files.
    explicit JobOutputs(Conversion conversion);
    // Stops the pool; what it prepared and nobody published is dropped and leaves nothing.
    ~JobOutputs();
    JobOutputs(const JobOutputs&) = delete;
    JobOutputs& operator=(const JobOutputs&) = delete;

    // Gives the next group to publish, its data durable: the next files in list order, as far
    // as a group's bounds reach (the open files, kGroupTime, a file that saves itself or
    // failed). With the sync thread it is the group gathered after the one published last (by
    // GatherMeanwhile, and to its end here), synced while this call gathers the group after it;
    // the call returns as soon as that sync ends, the group after it still open. Returns how
    // many files the group holds: 0 once every file has been published. Throws only where the
    // job alone fails (a want of memory without a pool, met with no group left to publish
    // before it).
    std::size_t GatherGroup();

    // Between two files of the group being published: takes what the pool has ready into the
    // group after it, and hands that group to the sync thread once it is complete, so that
    // the encoders never wait for the names and the next sync runs beside them. Only files
    // already prepared are taken, and nothing while the group being published ends on a
    // failed file (its failure may end the pool).
    void GatherMeanwhile() noexcept;

    // Makes the next file of the group appear under its name. Throws the job's failure for
    // that file: the one the job on one thread would have.
    void PublishNext();

    // Gives the file after the one published last its name ahead of its turn, where it is a
    // new output of the same group whose data is durable (PendingOutputFile::NameAhead); its
    // PublishNext then only counts it. Anything else waits for PublishNext. A name made ahead
    // that PublishNext never reached goes again when the group goes (EndWork), so that a job
    // that ends before that file's turn leaves what it would have left without it.
    void NameNextAhead() noexcept;

    // The file in hand (being gathered or published), by its place in the list; what a
    // failure names.
    std::size_t FileInHand() const noexcept { return inHand_; }

    // Ends the pool, drops the group and lets go of what the encoders were made with (the
    // source list among it): after the last file, or on the job's failure. Only SyncNames and
    // the accounts below may follow it.
    void EndWork() noexcept;

    // Makes the names published so far durable (fsync of the output directory); once for the
    // names published since the last call. Throws EFCreateError when the system cannot say so.
    void SyncNames();

    // The first error with which the output's file system refused a sync; 0 for none.
    int SyncRefusal() const noexcept { return syncRefusal_; }
    // Temporary files that a failed publish from a pool left and that no failure names.
    std::vector<LeftTemporary>& TemporariesLeft() noexcept { return temporariesLeft_; }
    // Why the job converts alone though it asked for a pool; null while it does not.
    const std::exception_ptr& WhyAlone() const noexcept { return whyAlone_; }
    // The files the current pool may have in flight; 0 without a pool.
    std::size_t FilesInFlight() const noexcept;

private:
    // Files of the list from first on, each prepared into an output; the group being
    // published is published from next_ on.
    struct Group {
        std::vector<PreparedOutput> files;
        std::vector<PendingOutputFile*> waiting;  // those that wait for the sync
        std::size_t first = 0;
        bool fromPool = false;
        unsigned pool = 0;     // which of the job's pools (poolsStarted_) its files came from
        bool closed = false;   // at its bounds: no file joins it any more
        bool syncing = false;  // handed to the sync thread
        // When its time is up (kGroupTime from its first file).
        std::chrono::steady_clock::time_point deadline{};

        void Clear() noexcept;
        void Reserve(std::size_t size);
        bool EndsOnFailure() const noexcept { return !files.empty() && files.back().error; }
    };

    void StartPool(std::size_t first) noexcept;
    void EndPool(PoolFailure failure) noexcept;
    // How far one call gathers into a group: until the group is complete; while the sync of
    // the group before it goes on (the group stays open once it ends); or only what the pool
    // has ready now.
    enum class Until { kComplete, kSyncEnds, kNothingReady };

    // The next files into group, from the pool where there is one; its data not yet synced.
    // A group whose pool has gone is complete with what it holds.
    void Gather(Group& group, Until until);
    void GatherFrom(Group& group, Until until);
    // Whether the group has room for one more file, and closes it where it has not.
    bool RoomIn(Group& group, bool syncGoesOn) const noexcept;
    // The group's next file, taken or converted; false where none came as far as until allows.
    bool TakeNext(Group& group, Until until, bool syncGoesOn, PreparedOutput& into);
    PreparedOutput PrepareAlone(std::size_t index);
    // File index from the pool into `into`, or the error that took its place; without wait,
    // false when it was not ready by deadline.
    bool TakeFromPool(std::size_t index, bool wait, std::chrono::steady_clock::time_point deadline,
                      PreparedOutput& into);
    // In a catch block: the failure met while gathering group beside the group before it.
    // A job on one thread would have published the group before first: group goes, to be
    // gathered again after it, with no other group in flight; a pool whose files were taken
    // for it cannot give them again.
    void GatherAgainLater(Group& group) noexcept;
    // Hands a complete group to the sync thread, once.
    void StartSync(Group& group) noexcept;
    bool SyncGoesOn() noexcept { return syncThread_ && syncThread_->UnderWay(); }
    // Publishes the file; where that fails, converts it again alone once what the failed try
    // was made beside has gone (the pool, or the encoder and the memory it freed), and
    // publishes that: only a failure then is the job's.
    int PublishOrConvertAgain(PreparedOutput& prepared, std::size_t index);
    void NoteSyncRefusal(int refusal) noexcept;
    // The groups that hold descriptors at once: two while one is synced and one published.
    std::size_t GroupsAtOnce() const noexcept;

    Conversion conversion_;
    OutputGroupSync groupSync_;
    std::unique_ptr<BackgroundGroupSync> syncThread_;  // null: the job thread syncs
    PoolPolicy policy_;
    std::unique_ptr<EncoderPool> pool_;
    std::unique_ptr<EncoderPool::FileEncoder> alone_;
    std::exception_ptr whyAlone_;

    // The group being published, and the one after it, gathered and then synced on the sync
    // thread meanwhile. Room for the largest group is made at the start, so that gathering
    // allocates nothing.
    Group group_;
    Group after_;
    unsigned poolsStarted_ = 0;
    std::size_t next_ = 0;
    std::size_t gathered_ = 0;  // files of the list gathered so far
    std::size_t inHand_ = 0;

    bool namesToSync_ = false;
    int syncRefusal_ = 0;
    std::vector<LeftTemporary> temporariesLeft_;
};
