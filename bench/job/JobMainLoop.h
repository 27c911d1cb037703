// The main loop of the developer tools under bench/job: serves a job's notices on the calling
// thread until the worker has ended, the way the main window's event loop does.
#pragma once

#include <atomic>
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
                woken_.store(true, std::memory_order_release);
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
        bool served = false;
        while (!job.Finished()) {
            // When files are small the next notice follows within microseconds: the loop watches
            // for it a moment before it sleeps, as the worker watches its call, since waking a
            // sleeping thread costs more than the notice itself.
            if (served) {
                const auto watchUntil = std::chrono::steady_clock::now() + kWatchBeforeSleeping;
                while (!woken_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < watchUntil) {
                }
            }
            {
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, kPoll, [this] { return woken_.load(std::memory_order_acquire); });
                woken_.store(false, std::memory_order_relaxed);
            }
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
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> woken_{false};
};
