// The job's outputs in list order: the pool or the job thread's own conversion, the groups and
// their data sync, the publish of each file, the pool-failure policy and the retry alone, the
// folder's sync. What a job on the pool promises is told in JobOutputs.h.
#include "job/JobOutputs.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>
#include <utility>

#include "job/JobEncoders.h"
#include "system/Errors.h"
#include "system/UsableMemory.h"

namespace {

// A group of outputs whose data one sync makes durable ends after so long from its first file
// or so many files (JobGroupFiles), whichever comes first, so that the progress display moves
// on smoothly. While the group before it is still being synced (on a busy disk a syncfs waits
// for every other program's data as well, for seconds), a group grows on, up to its larger
// bound behind a sync (GroupGrowth::kBehindASync): the job waits for that sync anyway, and each
// further sync would wait as long again.
constexpr std::chrono::milliseconds kGroupTime{40};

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
        syncing_.Reserve(largestGroup);
    if (conversion_.threads > 1 && conversion_.count > 0)
        StartPool(0);
    else
        policy_.EndPools();
}

JobOutputs::~JobOutputs()
{
    EndWork();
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
    syncing_.Clear();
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
        Gather(group_);
        NoteSyncRefusal(groupSync_.Sync(group_.waiting));
        return group_.files.size();
    }
    // The group gathered last is being synced: the next one is gathered meanwhile, and then the
    // two change places. After a group that ends on a failed file, the next one waits until
    // that file is published: the failure may end the pool, and what the pool prepared after
    // the file goes with it.
    if (syncing_.files.empty()) {
        Gather(syncing_);
        syncThread_->Start(syncing_.waiting);
    }
    if (!syncing_.EndsOnFailure()) {
        try {
            Gather(group_);
        } catch (...) {
            // A job on one thread would have published the group being synced before it met
            // this failure: that group goes first, and this one is gathered again after it,
            // with no other group in flight. A pool whose files were taken for it cannot give
            // them again.
            group_.Clear();
            gathered_ = group_.first;
            if (pool_)
                EndPool(PoolFailureOf(std::current_exception()));
        }
    }
    NoteSyncRefusal(syncThread_->Wait());
    std::swap(group_, syncing_);
    if (!syncing_.files.empty())
        syncThread_->Start(syncing_.waiting);
    return group_.files.size();
}

void JobOutputs::Gather(Group& group)
{
    group.Clear();
    group.first = gathered_;
    if (gathered_ == conversion_.count)
        return;
    // Without a pool while pools go on, the last one ended after a failure: a new one takes
    // on the rest.
    if (!pool_ && !policy_.PoolsEnded())
        StartPool(gathered_);
    if (pool_) {
        try {
            GatherFromPool(group);
            return;
        } catch (...) {
            // The job thread's own memory, taken by what the pool holds: the pool and the group
            // go, and the group's files are converted alone.
            if (PoolFailureOf(std::current_exception()) != PoolFailure::kMemory)
                throw;
            group.Clear();
            gathered_ = group.first;
            EndPool(PoolFailure::kMemory);
        }
    }
    GatherAlone(group);
}

void JobOutputs::GatherFromPool(Group& group)
{
    group.fromPool = true;
    const GroupBounds bounds = BoundsNow();
    auto deadline = std::chrono::steady_clock::now() + kGroupTime;
    while (HasRoom(group, bounds)) {
        const std::size_t i = gathered_;
        PreparedOutput prepared;
        if (!WaitForPoolFile(i, group.files.empty(), deadline, prepared))
            break;
        inHand_ = i;
        if (!AddToGroup(group, std::move(prepared), deadline))
            break;
    }
}

void JobOutputs::GatherAlone(Group& group)
{
    group.fromPool = false;
    const GroupBounds bounds = BoundsNow();
    const auto deadline = std::chrono::steady_clock::now() + kGroupTime;
    while (HasRoom(group, bounds)) {
        const std::size_t i = gathered_;
        inHand_ = i;
        if (!AddToGroup(group, PrepareAlone(i), deadline))
            break;
    }
}

JobOutputs::GroupBounds JobOutputs::BoundsNow() const
{
    return {JobGroupFiles(FilesInFlight(), conversion_.openFiles, GroupsAtOnce()),
            JobGroupFiles(FilesInFlight(), conversion_.openFiles, GroupsAtOnce(),
                          GroupGrowth::kBehindASync)};
}

bool JobOutputs::SyncGoesOn() const noexcept
{
    return syncThread_ && syncThread_->UnderWay();
}

bool JobOutputs::HasRoom(const Group& group, const GroupBounds& bounds) const noexcept
{
    return gathered_ < conversion_.count &&
           (group.files.size() < bounds.files ||
            (group.files.size() < bounds.grownFiles && SyncGoesOn()));
}

bool JobOutputs::WaitForPoolFile(std::size_t index, bool first,
                                 std::chrono::steady_clock::time_point& deadline,
                                 PreparedOutput& into)
{
    // The group's first file is waited for; a later one only until the group's time is up, or
    // for as long as the sync before it goes on.
    bool taken;
    while (!(taken = TakeFromPool(index, first, deadline, into)) && SyncGoesOn())
        deadline = std::chrono::steady_clock::now() + kGroupTime;
    return taken;
}

bool JobOutputs::AddToGroup(Group& group, PreparedOutput prepared,
                            std::chrono::steady_clock::time_point deadline)
{
    group.files.push_back(std::move(prepared));
    ++gathered_;
    PendingOutputFile* file = group.files.back().file.get();
    if (!file || !file->WaitsForSync())
        return false;
    group.waiting.push_back(file);
    return std::chrono::steady_clock::now() < deadline || SyncGoesOn();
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
    NoteSyncRefusal(group_.fromPool ? PublishFromPool(prepared, index)
                                    : PublishPreparedOutput(prepared));
    namesToSync_ = true;
}

void JobOutputs::NameNextAhead() noexcept
{
    if (next_ < group_.files.size())
        if (PendingOutputFile* file = group_.files[next_].file.get())
            file->NameAhead();
}

int JobOutputs::PublishFromPool(PreparedOutput& prepared, std::size_t index)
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
    EndPool(failure);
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
