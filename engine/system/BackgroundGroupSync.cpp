// The sync thread of a job's groups: one group at a time, handed over and waited for under one
// lock.
#include "system/BackgroundGroupSync.h"

#include "system/Thread.h"

BackgroundGroupSync::BackgroundGroupSync(OutputGroupSync& sync)
    : sync_(sync), thread_(std::make_unique<StackThread>(kStackBytes, [this] { Serve(); }))
{}

BackgroundGroupSync::~BackgroundGroupSync()
{
    Wait();
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    handedOver_.notify_one();
    thread_.reset();
}

void BackgroundGroupSync::Start(std::span<PendingOutputFile* const> group) noexcept
{
    {
        std::lock_guard lock(mutex_);
        group_ = group;
        underWay_ = true;
        done_ = false;
    }
    handedOver_.notify_one();
}

bool BackgroundGroupSync::UnderWay() noexcept
{
    std::lock_guard lock(mutex_);
    return underWay_ && !done_;
}

int BackgroundGroupSync::Wait() noexcept
{
    std::unique_lock lock(mutex_);
    if (!underWay_)
        return 0;
    synced_.wait(lock, [this] { return done_; });
    underWay_ = false;
    return result_;
}

void BackgroundGroupSync::Serve() noexcept
{
    EnterJobHelperThread("ConvertSync");
    std::unique_lock lock(mutex_);
    for (;;) {
        handedOver_.wait(lock, [this] { return ending_ || (underWay_ && !done_); });
        if (ending_)
            return;
        const std::span<PendingOutputFile* const> group = group_;
        lock.unlock();
        const int result = sync_.Sync(group);
        lock.lock();
        result_ = result;
        done_ = true;
        synced_.notify_one();
    }
}
