// The main thread's side of TThread::Synchronize: a queue of calls that worker threads wait on.
// The user interface installs a wake hook that makes its event loop call RunPending soon; the
// hook is called on the worker thread and must only post, never run the calls itself.
//
// The queue lives until the process ends (it is never destroyed), so a worker that is still
// waiting in Synchronize when the application returns from main stays harmless.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

namespace MainThreadCalls {

// How a job's notices are handed over, for the window and the developer tools alike: a job of
// small files sends one notice every few microseconds, and waking a sleeping thread costs more
// than the notice itself, so each side watches for the other a little before it sleeps.
//   kWorkerWatch: a worker that has queued a call watches for its end this long before it
//   sleeps; a notice usually returns within it, and a worker that never slept needs no wake-up.
//   kServeWatch: after each call the main thread watches this long for the next one
//   (ServeWhileBusy); the worker's next notice follows within it when files are small.
//   kServeBudget: the main thread serves calls that keep coming for at most this long before
//   its event loop runs again, so that the window still paints and takes input.
inline constexpr std::chrono::microseconds kWorkerWatch{200};
inline constexpr std::chrono::microseconds kServeWatch{100};
inline constexpr std::chrono::microseconds kServeBudget{4000};

// Installs the wake hook (an empty function removes it). The hook is called once per queued
// call, on the queueing thread; it must only post to the main thread's event loop, never wait
// for it. What the hook throws is dropped.
void SetWakeHook(std::function<void()> hook);

// Runs the queued calls one at a time, in queue order, on the calling (main) thread, until the
// queue is empty. A call may itself run an event loop that calls RunPending again. Returns
// whether any call ran.
bool RunPending();

// RunPending, and then, while calls keep coming, the next ones as they are queued: after each
// call the main thread watches up to `watch` for another without sleeping, for at most `budget`
// in all, and then returns to its event loop. A worker that hands over one notice per small
// file then finds the main thread awake, as a plain loop keeps it (PlainLoop::Wait), instead of
// waking it from its event loop's sleep for every file. Returns whether any call ran.
bool RunPendingWhileBusy(std::chrono::microseconds budget, std::chrono::microseconds watch);

// The one way a main thread serves a job's notices, in the window's event loop and in a plain
// loop alike: RunPendingWhileBusy(kServeBudget, kServeWatch).
inline bool ServeWhileBusy()
{
    return RunPendingWhileBusy(kServeBudget, kServeWatch);
}

// Queues call for the main thread, wakes it and blocks until the call has run there; an
// exception the call threw is thrown again here. TThread::Synchronize comes here.
void Call(const std::function<void()>& call);

// Call in two halves, for a worker that does something of its own while the main thread runs
// the call: the constructor queues call and wakes the main thread; Wait blocks until the call
// has run and throws again what it threw. Wait must be called before the object goes; call
// must live until Wait returns. Queueing allocates nothing.
class QueuedCall {
public:
    explicit QueuedCall(const std::function<void()>& call);
    QueuedCall(const QueuedCall&) = delete;
    QueuedCall& operator=(const QueuedCall&) = delete;
    void Wait();

    struct Entry {
        const std::function<void()>* call;
        std::exception_ptr error;
        std::atomic<bool> done{false};
        Entry* next = nullptr;  // the queue is a list through the entries themselves
    };

private:
    Entry entry_;
};

// At application end: the hook is dropped (once Abandon has returned the hook is never called
// again), and queued or later calls never run, so a worker still inside a call simply waits
// until the process ends.
void Abandon();

// The main loop of a program that has no event loop of its own (the tests, the developer
// tools): installs the wake hook while it exists, and wakes the thread that waits in it.
class PlainLoop {
public:
    PlainLoop();
    ~PlainLoop();
    PlainLoop(const PlainLoop&) = delete;
    PlainLoop& operator=(const PlainLoop&) = delete;

    // Waits until a call has been queued, or for at most poll; the caller then serves the
    // calls (ServeWhileBusy, as the window does).
    void Wait(std::chrono::microseconds poll);

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> woken_{false};
};

}  // namespace MainThreadCalls
