// A main loop for tests: waits until a worker's wake hook fires, then runs the queued calls on
// the test's own thread, the way the application's event loop does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "thread/MainThreadCalls.h"

class TestMainLoop {
public:
    TestMainLoop()
    {
        MainThreadCalls::SetWakeHook([this] {
            std::lock_guard lock(mutex_);
            woken_ = true;
            wake_.notify_all();
        });
    }
    ~TestMainLoop() { MainThreadCalls::SetWakeHook(nullptr); }
    TestMainLoop(const TestMainLoop&) = delete;
    TestMainLoop& operator=(const TestMainLoop&) = delete;

    // Serves queued calls until finished() holds. Returns false if no call came for a long
    // while (a hung worker), so that a broken test fails instead of hanging.
    bool RunUntil(const std::function<bool()>& finished)
    {
        while (!finished()) {
            {
                std::unique_lock lock(mutex_);
                if (!wake_.wait_for(lock, kHangGuard, [this] { return woken_; }))
                    return false;
                woken_ = false;
            }
            MainThreadCalls::RunPending();
        }
        return true;
    }

private:
    static constexpr std::chrono::seconds kHangGuard{300};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};
