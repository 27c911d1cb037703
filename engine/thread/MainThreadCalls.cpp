// The queue of calls that worker threads hand to the main thread. Each waiting worker owns one
// entry on its stack; the main thread runs the entry's call and marks it done. The queue state
// is allocated once and never freed, so that no destructor runs under a worker that is still
// waiting when the process ends.
#include "thread/MainThreadCalls.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

namespace MainThreadCalls {
namespace {

struct PendingCall {
    const std::function<void()>* call;
    std::exception_ptr error;
    bool done = false;
};

struct Queue {
    std::mutex mutex;
    std::condition_variable callDone;
    std::deque<PendingCall*> pending;
    std::function<void()> wakeHook;
    bool abandoned = false;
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
    std::lock_guard lock(queue.mutex);
    if (!queue.abandoned)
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
            if (queue.abandoned || queue.pending.empty())
                return ran;
            entry = queue.pending.front();
            queue.pending.pop_front();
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
        entry->done = true;
        queue.callDone.notify_all();
    }
}

void Call(const std::function<void()>& call)
{
    Queue& queue = TheQueue();
    PendingCall entry{&call, nullptr, false};
    std::unique_lock lock(queue.mutex);
    queue.pending.push_back(&entry);
    // Called under the lock, so that Abandon cannot return while a hook call is under way.
    if (queue.wakeHook && !queue.abandoned) {
        try {
            queue.wakeHook();
        } catch (...) {
            std::erase(queue.pending, &entry);
            throw;
        }
    }
    // After Abandon nobody marks the entry done: the worker waits until the process ends.
    queue.callDone.wait(lock, [&entry] { return entry.done; });
    if (entry.error)
        std::rethrow_exception(entry.error);
}

void Abandon()
{
    Queue& queue = TheQueue();
    std::lock_guard lock(queue.mutex);
    queue.abandoned = true;
    queue.wakeHook = nullptr;
}

}  // namespace MainThreadCalls
