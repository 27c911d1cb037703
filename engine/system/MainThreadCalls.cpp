// The queue of calls that worker threads hand to the main thread. Each waiting worker owns one
// entry on its stack; the main thread runs the entry's call and marks it done. The queue state
// is allocated once and never freed, so that no destructor runs under a worker that is still
// waiting when the process ends.
#include "system/MainThreadCalls.h"

#include "system/Thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

namespace MainThreadCalls {
namespace {

using PendingCall = QueuedCall::Entry;

// The queued entries, first in first out. Queueing allocates nothing, so that a worker can
// always hand over its notices, also when memory has run out.
struct PendingList {
    PendingCall* first = nullptr;
    PendingCall* last = nullptr;

    bool Empty() const { return first == nullptr; }
    void Push(PendingCall* entry)
    {
        entry->next = nullptr;
        (last ? last->next : first) = entry;
        last = entry;
    }
    PendingCall* Pop()
    {
        PendingCall* entry = first;
        first = entry->next;
        if (first == nullptr)
            last = nullptr;
        return entry;
    }
};

struct Queue {
    std::mutex mutex;
    std::condition_variable callDone;
    PendingList pending;
    std::atomic<bool> queued{false};  // pending is not empty, for watching without the lock
    bool abandoned = false;
    // The hook has a lock of its own, so that the main thread can take calls off the queue
    // while a worker is still calling the hook, and Abandon can wait for a hook call under way.
    std::mutex hookMutex;
    std::function<void()> wakeHook;
    bool hookAbandoned = false;
};

Queue& TheQueue()
{
    static Queue* const queue = new Queue;
    return *queue;
}

}  // namespace

void SetWakeHook(std::function<void()> hook)
{
    Queue& queue = TheQueue();
    std::lock_guard lock(queue.hookMutex);
    if (!queue.hookAbandoned)
        queue.wakeHook = std::move(hook);
}

bool RunPending()
{
    Queue& queue = TheQueue();
    bool ran = false;
    for (;;) {
        PendingCall* entry;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.abandoned || queue.pending.Empty())
                return ran;
            entry = queue.pending.Pop();
            queue.queued.store(!queue.pending.Empty(), std::memory_order_relaxed);
        }
        std::exception_ptr error;
        try {
            (*entry->call)();
        } catch (...) {
            error = std::current_exception();
        }
        ran = true;
        std::lock_guard lock(queue.mutex);
        entry->error = error;
        entry->done.store(true, std::memory_order_release);  // the last touch of the entry
        queue.callDone.notify_all();
    }
}

bool RunPendingWhileBusy(std::chrono::microseconds budget, std::chrono::microseconds watch)
{
    const Queue& queue = TheQueue();
    const auto end = std::chrono::steady_clock::now() + budget;
    bool ran = false;
    while (RunPending()) {
        ran = true;
        auto now = std::chrono::steady_clock::now();
        const auto watchUntil = std::min(now + watch, end);
        while (!queue.queued.load(std::memory_order_relaxed) && now < watchUntil) {
            PauseProcessor();
            now = std::chrono::steady_clock::now();
        }
        if (now >= end)
            break;
    }
    return ran;
}

void Call(const std::function<void()>& call)
{
    QueuedCall(call).Wait();
}

QueuedCall::QueuedCall(const std::function<void()>& call) : entry_{&call, nullptr}
{
    Queue& queue = TheQueue();
    PendingCall& entry = entry_;
    {
        std::lock_guard lock(queue.mutex);
        queue.pending.Push(&entry);
        queue.queued.store(true, std::memory_order_relaxed);
    }
    {
        // Under the hook's lock, so that Abandon cannot return while a hook call is under way.
        std::lock_guard hookLock(queue.hookMutex);
        if (queue.wakeHook && !queue.hookAbandoned) {
            try {
                queue.wakeHook();
            } catch (...) {
                // A hook that fails to wake the loop leaves the call queued for its next turn.
            }
        }
    }
}

void QueuedCall::Wait()
{
    Queue& queue = TheQueue();
    PendingCall& entry = entry_;
    const auto watchUntil = std::chrono::steady_clock::now() + kWorkerWatch;
    while (!entry.done.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < watchUntil)
        PauseProcessor();
    std::unique_lock lock(queue.mutex);
    // After Abandon nobody marks the entry done: the worker waits until the process ends.
    queue.callDone.wait(lock, [&entry] { return entry.done.load(std::memory_order_acquire); });
    if (entry.error)
        std::rethrow_exception(entry.error);
}

void Abandon()
{
    Queue& queue = TheQueue();
    {
        std::lock_guard lock(queue.mutex);
        queue.abandoned = true;
    }
    std::lock_guard hookLock(queue.hookMutex);
    queue.hookAbandoned = true;
    queue.wakeHook = nullptr;
}

PlainLoop::PlainLoop()
{
    SetWakeHook([this] {
        {
            std::lock_guard lock(mutex_);
            woken_.store(true, std::memory_order_release);
        }
        wake_.notify_all();
    });
}

PlainLoop::~PlainLoop()
{
    SetWakeHook(nullptr);
}

void PlainLoop::Wait(std::chrono::microseconds poll)
{
    {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, poll, [this] { return woken_.load(std::memory_order_acquire); });
        woken_.store(false, std::memory_order_relaxed);
    }
}

}  // namespace MainThreadCalls
