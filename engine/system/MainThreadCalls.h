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
#include <functional>
#include <mutex>

namespace MainThreadCalls {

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

// Queues call for the main thread, wakes it and blocks until the call has run there; an
// exception the call threw is thrown again here. TThread::Synchronize comes here.
void Call(const std::function<void()>& call);

// At application end: the hook is dropped (once Abandon has returned the hook is never called
// again), and queued or later calls never run, so a worker still inside a call simply waits
// until the process ends.
void Abandon();

// The main loop of a program that has no event loop of its own (the tests, the developer
// tools): installs the wake hook while it exists, and serves the queued calls on the thread
// that calls Serve.
class PlainLoop {
public:
    PlainLoop();
    ~PlainLoop();
    PlainLoop(const PlainLoop&) = delete;
    PlainLoop& operator=(const PlainLoop&) = delete;

    // Waits until a call has been queued, or for at most poll. With a watch, the loop first
    // looks for a call that much longer without sleeping: when files are small the next call
    // follows within microseconds, and waking a sleeping thread costs more than the call itself.
    void Wait(std::chrono::microseconds poll, std::chrono::microseconds watch = {});
    // Wait, then run the queued calls; returns whether any ran.
    bool Serve(std::chrono::microseconds poll, std::chrono::microseconds watch = {})
    {
        Wait(poll, watch);
        return RunPending();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> woken_{false};
};

}  // namespace MainThreadCalls
