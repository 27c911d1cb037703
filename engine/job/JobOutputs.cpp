// The job's outputs in list order: the pool or the job thread's own conversion, the groups and
// their data sync, the publish of each file, the pool-failure policy and the retry alone, the
// folder's sync. What a job on the pool promises is told in JobOutputs.h.
#include "job/JobOutputs.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>
#include <utility>

#include "job/JobPlan.h"
#include "system/Errors.h"
#include "system/UsableMemory.h"

namespace {

// How often gathering looks in on the sync before it when no file is ready: the delay, at
// most, between a group's sync and its first name.
constexpr std::chrono::microseconds kSyncWatch{500};

}  // namespace

PoolFailure PoolFailureOf(const std::exception_ptr& error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return PoolFailure::kMemory;
    } catch (const Exception& e) {
        switch (e.Errno()) {
        case ENOMEM: return PoolFailure::kMemory;
        case EMFILE:
        case ENFILE: return PoolFailure::kDescriptors;
        default: break;
        }
    } catch (...) {
    }
    return PoolFailure::kOther;
}

void PoolPolicy::After(PoolFailure failure) noexcept
{
    if (++failures_[static_cast<std::size_t>(failure)] >= kFailuresOfAKind)
        ended_ = true;
    if (failure == PoolFailure::kMemory || failure == PoolFailure::kDescriptors)
        lookAheadDivisor_ *= kLookAheadDivisorAfterFailure;
}

JobOutputs::JobOutputs(Conversion conversion)
    : conversion_(std::move(conversion)), groupSync_(*conversion_.outputDirectory)
{
    // What every thread of the job keeps between files is set aside in the pool's budget
    // (PlanJobPool); without a pool the job thread keeps the same.
    KeepFreedMemoryPerThread(
        FreedMemoryKeptPerThread(conversion_.budget, std::max(conversion_.threads, 1u)));
    if (conversion_.count > 1) {
        try {
            syncThread_ = std::make_unique<BackgroundGroupSync>(groupSync_);
        } catch (...) {
            // The job thread syncs each group itself.
        }
    }
    const std::size_t largestGroup =
        JobGroupFiles(0, conversion_.openFiles, GroupsAtOnce(), GroupGrowth::kBehindASync);
    group_.Reserve(largestGroup);
    if (syncThread_)
        after_.Reserve(largestGroup);
    if (conversion_.threads > 1 && conversion_.count > 0)
        StartPool(0);
    else
        policy_.EndPools();
}

JobOutputs::~JobOutputs()
{
    EndWork();
}

std::size_t JobOutputs::GroupsAtOnce() const noexcept
{
    return syncThread_ ? kGroupsAtOnceBesideASync : 1;
}

std::size_t JobOutputs::FilesInFlight() const noexcept
{
    return pool_ ? pool_->FilesInFlight() : 0;
}

void JobOutputs::StartPool(std::size_t first) noexcept
{
    try {
        const JobPoolPlan plan = PlanJobPool(conversion_.threads, conversion_.openFiles,
                                             conversion_.budget, policy_.LookAheadDivisor());
        std::vector<std::unique_ptr<EncoderPool::FileEncoder>> encoders;
        for (unsigned i = 0; i < plan.threads; ++i)
            encoders.push_back(conversion_.newEncoder(true));
        pool_ = std::make_unique<EncoderPool>(conversion_.count, plan.limits, std::move(encoders),
                                              first);
        ++poolsStarted_;
        alone_.reset();
        whyAlone_ = nullptr;
    } catch (...) {
        // What was made of the pool has gone with the unwinding.
        whyAlone_ = std::current_exception();
        policy_.EndPools();
        ReturnFreedMemory();
    }
}

void JobOutputs::EndPool(PoolFailure failure) noexcept
{
    pool_.reset();
    ReturnFreedMemory();
    policy_.After(failure);
}

void JobOutputs::Group::Clear() noexcept
{
    files.clear();
    waiting.clear();
    closed = false;
    syncing = false;
}

void JobOutputs::Group::Reserve(std::size_t size)
{
    files.reserve(size);
    waiting.reserve(size);
}

void JobOutputs::EndWork() noexcept
{
    syncThread_.reset();
    group_.Clear();
    after_.Clear();
    pool_.reset();
    alone_.reset();
    conversion_.newEncoder = nullptr;
    policy_.EndPools();
    // What the threads kept goes back, and the process keeps no more than it did before.
    KeepFreedMemoryPerThread(kLeastKeptPerThread);
    ReturnFreedMemory();
}

std::size_t JobOutputs::GatherGroup()
{
    group_.Clear();
    next_ = 0;
    if (!syncThread_) {
        Gather(group_, Until::kComplete);
        NoteSyncRefusal(groupSync_.Sync(group_.waiting));
        return group_.files.size();
    }
    // The group after the one published last is completed and synced, and the next one is
    // gathered meanwhile until that sync ends; then the two change places. After a group that
    // ends on a failed file, the next one waits until that file is published: the failure may
    // end the pool, and what the pool prepared after the file goes with it.
    Gather(after_, Until::kComplete);
    StartSync(after_);
    if (!after_.EndsOnFailure()) {
        try {
            Gather(group_, Until::kSyncEnds);
        } catch (...) {
            GatherAgainLater(group_);
        }
    }
    NoteSyncRefusal(syncThread_->Wait());
    std::swap(group_, after_);
    StartSync(after_);
    return group_.files.size();
}

void JobOutputs::GatherMeanwhile() noexcept
{
    if (!syncThread_ || group_.EndsOnFailure())
        return;
    try {
        Gather(after_, Until::kNothingReady);
    } catch (...) {
        GatherAgainLater(after_);
    }
    StartSync(after_);
}

void JobOutputs::GatherAgainLater(Group& group) noexcept
{
    gathered_ = group.first;
    group.Clear();
    if (pool_)
        EndPool(PoolFailureOf(std::current_exception()));
}

void JobOutputs::StartSync(Group& group) noexcept
{
    if (group.closed && !group.syncing && !group.files.empty()) {
        syncThread_->Start(group.waiting);
        group.syncing = true;
    }
}

void JobOutputs::Gather(Group& group, Until until)
{
    if (group.closed)
        return;
    if (group.files.empty()) {
        group.first = gathered_;
        // Without a pool while pools go on, the last one ended after a failure: a new one takes
        // on the rest, once nothing before it is in the middle of being published.
        if (!pool_ && !policy_.PoolsEnded() && until != Until::kNothingReady &&
            gathered_ < conversion_.count)
            StartPool(gathered_);
        group.fromPool = pool_ != nullptr;
        group.pool = poolsStarted_;
    } else if (group.fromPool && (!pool_ || group.pool != poolsStarted_)) {
        group.closed = true;
        return;
    }
    if (group.fromPool) {
        try {
            GatherFrom(group, until);
            return;
        } catch (...) {
            // The job thread's own memory, taken by what the pool holds: the pool and the group
            // go, and the group's files are converted alone.
            if (PoolFailureOf(std::current_exception()) != PoolFailure::kMemory)
                throw;
            gathered_ = group.first;
            group.Clear();
            group.first = gathered_;
            group.fromPool = false;
            EndPool(PoolFailure::kMemory);
        }
    }
    GatherFrom(group, until);
}

void JobOutputs::GatherFrom(Group& group, Until until)
{
    if (!group.fromPool && until == Until::kNothingReady)
        return;
    while (!group.closed) {
        const bool syncGoesOn = SyncGoesOn();
        if (until == Until::kSyncEnds && !syncGoesOn)
            return;
        if (!RoomIn(group, syncGoesOn))
            return;
        PreparedOutput prepared;
        if (!TakeNext(group, until, syncGoesOn, prepared)) {
            if (until == Until::kNothingReady)
                return;
            continue;
        }
        if (group.files.empty())
            group.deadline = std::chrono::steady_clock::now() + kGroupTime;
        group.files.push_back(std::move(prepared));
        ++gathered_;
        PendingOutputFile* file = group.files.back().file.get();
        if (!file || !file->WaitsForSync())
            group.closed = true;
        else
            group.waiting.push_back(file);
    }
}

bool JobOutputs::RoomIn(Group& group, bool syncGoesOn) const noexcept
{
    const std::size_t size = group.files.size();
    const bool full =
        gathered_ == conversion_.count ||
        size >= JobGroupFiles(FilesInFlight(), conversion_.openFiles, GroupsAtOnce(),
                              syncGoesOn ? GroupGrowth::kBehindASync : GroupGrowth::kUsual) ||
        (size > 0 && !syncGoesOn && std::chrono::steady_clock::now() >= group.deadline);
    if (full)
        group.closed = true;
    return !full;
}

bool JobOutputs::TakeNext(Group& group, Until until, bool syncGoesOn, PreparedOutput& into)
{
    const std::size_t i = gathered_;
    if (!group.fromPool) {
        inHand_ = i;
        into = PrepareAlone(i);
        return true;
    }
    // The group's first file is waited for; a later one only until the group's time is up.
    // While the sync before it goes on, the group grows on, and the wait looks in on that sync
    // every kSyncWatch so that its group is published as soon as it is durable.
    const auto now = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point deadline = group.deadline;
    if (until == Until::kNothingReady)
        deadline = now;
    else if (syncGoesOn)
        deadline = now + kSyncWatch;
    const bool wait = group.files.empty() && until == Until::kComplete;
    if (!TakeFromPool(i, wait, deadline, into))
        return false;
    if (until != Until::kNothingReady)
        inHand_ = i;
    return true;
}

bool JobOutputs::TakeFromPool(std::size_t index, bool wait,
                              std::chrono::steady_clock::time_point deadline, PreparedOutput& into)
{
    try {
        if (wait) {
            into = pool_->Take(index);
            return true;
        }
        std::optional<PreparedOutput> taken = pool_->TakeBy(index, deadline);
        if (!taken)
            return false;
        into = std::move(*taken);
    } catch (...) {
        into.error = std::current_exception();
    }
    return true;
}

PreparedOutput JobOutputs::PrepareAlone(std::size_t index)
{
    if (!alone_)
        alone_ = conversion_.newEncoder(false);
    EncoderPool::Admission admission = EncoderPool::Admission::WithoutPool();
    return alone_->Prepare(index, admission);
}

void JobOutputs::PublishNext()
{
    const std::size_t index = group_.first + next_;
    PreparedOutput& prepared = group_.files[next_++];
    inHand_ = index;
    NoteSyncRefusal(PublishOrConvertAgain(prepared, index));
    namesToSync_ = true;
}

void JobOutputs::NameNextAhead() noexcept
{
    if (next_ < group_.files.size())
        if (PendingOutputFile* file = group_.files[next_].file.get())
            file->NameAhead();
}

int JobOutputs::PublishOrConvertAgain(PreparedOutput& prepared, std::size_t index)
{
    PoolFailure failure;
    try {
        return PublishPreparedOutput(prepared);
    } catch (const EFCreateError& error) {
        // Not yet the job's failure, so no failure message will name what it left.
        try {
            if (!error.LeftBehind().empty())
                temporariesLeft_.push_back({error.LeftBehind(), error.LeftReason()});
        } catch (...) {
            // The failure still counts; only its account is shorter.
        }
        failure = PoolFailureOf(std::current_exception());
    } catch (...) {
        failure = PoolFailureOf(std::current_exception());
    }
    // The outputs before the file have their names by now. What the failed try was made
    // beside goes as well: the pool with its files in flight, or on one thread the encoder and
    // the memory the try freed, which the allocator would keep (KeepFreedMemoryPerThread).
    if (group_.fromPool) {
        EndPool(failure);
    } else {
        alone_.reset();
        ReturnFreedMemory();
    }
    PreparedOutput alone = PrepareAlone(index);
    return PublishPreparedOutput(alone);
}

void JobOutputs::SyncNames()
{
    if (std::exchange(namesToSync_, false))
        NoteSyncRefusal(SyncOutputDirectory(*conversion_.outputDirectory));
}

void JobOutputs::NoteSyncRefusal(int refusal) noexcept
{
    if (syncRefusal_ == 0)
        syncRefusal_ = refusal;
}
