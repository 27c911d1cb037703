// The main loop of convert-job and of the job benchmark (bench/job): serves a job's notices on the calling
// thread until the worker has ended, the way the main window's event loop does.
#pragma once

#include <chrono>

#include "job/ConvertThread.h"
#include "system/EndSignals.h"
#include "system/MainThreadCalls.h"

class JobMainLoop {
public:
    // Serves notices until the job's thread has ended, then joins it. A notice wakes the loop
    // at once; the end of the thread, which sends nothing, is seen within a few milliseconds.
    // With endOnSignals, an end signal (EndSignals.h) that has arrived is seen as soon, and
    // Run returns its number at once, leaving the job running; otherwise Run returns 0.
    int Run(Convert& job, bool endOnSignals = false)
    {
        bool served = false;
        while (!job.Finished()) {
            // After a notice the next one may follow within microseconds: watch for it first.
            loop_.Wait(kPoll, served ? kWatchBeforeSleeping : std::chrono::microseconds{});
            if (endOnSignals)
                if (const int signal = EndSignals::Take())
                    return signal;
            served = MainThreadCalls::RunPending();
        }
        job.WaitFor();
        return 0;
    }

private:
    static constexpr std::chrono::milliseconds kPoll{2};
    static constexpr std::chrono::microseconds kWatchBeforeSleeping{100};
    MainThreadCalls::PlainLoop loop_;
};
