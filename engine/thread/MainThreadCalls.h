// The main thread's side of TThread::Synchronize: a queue of calls that worker threads wait on.
// The user interface installs a wake hook that makes its event loop call RunPending soon; the
// hook is called on the worker thread and must only post, never run the calls itself.
#pragma once

#include <functional>

namespace MainThreadCalls {

void SetWakeHook(std::function<void()> hook);

// Runs every queued call on the calling (main) thread. Returns whether any ran.
bool RunPending();

// At application end: the hook is dropped, and queued or later calls never run, so a worker
// still inside Synchronize simply waits until the process ends.
void Abandon();

}  // namespace MainThreadCalls
