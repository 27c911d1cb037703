// The main loop of convert-job and of the job benchmark (bench/job): serves a job's notices on the
// calling thread until the job's last notice, the way the main window's event loop does.
#pragma once

#include <chrono>

#include "job/ConvertThread.h"
#include "system/EndSignals.h"
#include "system/MainThreadCalls.h"

class JobMainLoop {
public:
    // Serves notices until the job's last notice has run, then joins its thread, which has
    // nothing left to do. A notice wakes the loop at once. A job that was never started sends
    // nothing: Run returns at once. With endOnSignals, an end signal (EndSignals.h) that has
    // arrived is seen within a few milliseconds, and Run returns its number at once, leaving
    // the job running; otherwise Run returns 0.
    int Run(Convert& job, bool endOnSignals = false)
    {
        if (!job.Started())
            return 0;
        while (!job.LastNoticeRan()) {
            loop_.Wait(kPoll);
            if (endOnSignals)
                if (const int signal = EndSignals::Take())
                    return signal;
            // As the window serves them, so that what is measured is what a user runs.
            MainThreadCalls::ServeWhileBusy();
        }
        job.WaitFor();
        return 0;
    }

private:
    // How soon an end signal is seen: signals do not wake the loop.
    static constexpr std::chrono::milliseconds kPoll{2};
    MainThreadCalls::PlainLoop loop_;
};
