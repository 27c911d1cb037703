// The main loop of the developer tools under bench/job: serves a job's notices on the calling
// thread until the worker has ended, the way the main window's event loop does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ConvertThread.h"
#include "EndSignals.h"
#include "thread/MainThreadCalls.h"

class JobMainLoop {
public:
    JobMainLoop()
    {
        MainThreadCalls::SetWakeHook([this] {
            {
                std::lock_guard lock(mutex_);
                woken_ = true;
            }
            wake_.notify_all();
        });
    }
    ~JobMainLoop() { MainThreadCalls::SetWakeHook(nullptr); }
    JobMainLoop(const JobMainLoop&) = delete;
    JobMainLoop& operator=(const JobMainLoop&) = delete;

    // Serves notices until the job's thread has ended, then joins it. A notice wakes the loop
    // at once; the end of the thread, which sends nothing, is seen within a few milliseconds.
    // With endOnSignals, an end signal (EndSignals.h) that has arrived is seen as soon, and
    // Run returns its number at once, leaving the job running; otherwise Run returns 0.
    int Run(Convert& job, bool endOnSignals = false)
    {
        while (!job.Finished()) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, kPoll, [this] { return woken_; });
                woken_ = false;
            }
            if (endOnSignals)
                if (const int signal = EndSignals::Take())
                    return signal;
            MainThreadCalls::RunPending();
        }
        job.WaitFor();
        return 0;
    }

private:
    static constexpr std::chrono::milliseconds kPoll{2};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};
