// The main thread's side of TThread::Synchronize: a queue of calls that worker threads wait on.
// The user interface installs a wake hook that makes its event loop call RunPending soon; the
// hook is called on the worker thread and must only post, never run the calls itself.
//
// The queue lives until the process ends (it is never destroyed), so a worker that is still
// waiting in Synchronize when the application returns from main stays harmless.
#pragma once

#include <functional>

namespace MainThreadCalls {

// Installs the wake hook (an empty function removes it). The hook is called once per queued
// call, on the queueing thread, while no call can be run; it must not block on the main thread.
void SetWakeHook(std::function<void()> hook);

// Runs the queued calls one at a time, in queue order, on the calling (main) thread, until the
// queue is empty. A call may itself run an event loop that calls RunPending again. Returns
// whether any call ran.
bool RunPending();

// Queues call for the main thread, wakes it and blocks until the call has run there; an
// exception the call threw is thrown again here. TThread::Synchronize comes here.
void Call(const std::function<void()>& call);

// At application end: the hook is dropped (once Abandon has returned the hook is never called
// again), and queued or later calls never run, so a worker still inside a call simply waits
// until the process ends.
void Abandon();

}  // namespace MainThreadCalls
