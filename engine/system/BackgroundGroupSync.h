// The data syncs of a job's groups of outputs, on a thread of their own, one group at a time:
// while the disk writes one group, the job thread gathers the next and publishes the one before
// it. A group handed over with Start belongs to the sync thread until Wait returns; only then
// may its files be published (OutputFile.h: a name only after its data is durable).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>

#include "system/OutputFile.h"
#include "system/StackThread.h"

class BackgroundGroupSync {
public:
    // Starts the sync thread for the group syncs of one output directory. Throws
    // std::system_error when the system gives no thread: the caller then syncs its groups
    // itself.
    explicit BackgroundGroupSync(OutputGroupSync& sync);
    // Waits for the sync under way, if any, and ends the thread.
    ~BackgroundGroupSync();
    BackgroundGroupSync(const BackgroundGroupSync&) = delete;
    BackgroundGroupSync& operator=(const BackgroundGroupSync&) = delete;

    // Hands over a group to sync, as OutputGroupSync::Sync does; the one before must have been
    // waited for. The span and its files must stay as they are until Wait. Allocates nothing.
    void Start(std::span<PendingOutputFile* const> group) noexcept;

    // Whether the group handed over is still being synced.
    bool UnderWay() noexcept;

    // Waits until the group handed over is synced and returns what OutputGroupSync::Sync
    // returned for it; 0 at once when none is under way.
    int Wait() noexcept;

private:
    // The stack of the sync thread: it only makes system calls.
    static constexpr std::size_t kStackBytes = std::size_t{64} << 10;

    void Serve() noexcept;

    OutputGroupSync& sync_;
    std::mutex mutex_;
    std::condition_variable handedOver_;
    std::condition_variable synced_;
    std::span<PendingOutputFile* const> group_;
    bool underWay_ = false;  // a group handed over and not yet waited for
    bool done_ = false;      // the group's sync has returned
    int result_ = 0;
    bool ending_ = false;
    std::unique_ptr<StackThread> thread_;  // last: started once the rest is set up
};
