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
            {
                std::lock_guard lock(mutex_);
                woken_ = true;
            }
            wake_.notify_all();
        });
    }
    ~TestMainLoop() { MainThreadCalls::SetWakeHook(nullptr); }
    TestMainLoop(const TestMainLoop&) = delete;
    TestMainLoop& operator=(const TestMainLoop&) = delete;

    // Serves queued calls until finished() holds; finished() is looked at after every call and
    // every few milliseconds, so it may also wait for a worker to end. Returns false if nothing
    // finished for a long while (a hung worker), so that a broken test fails instead of hanging.
    bool RunUntil(const std::function<bool()>& finished)
    {
        const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
        while (!finished()) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, kPoll, [this] { return woken_; });
                woken_ = false;
            }
            MainThreadCalls::RunPending();
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
        }
        return true;
    }

private:
    static constexpr std::chrono::seconds kHangGuard{300};
    static constexpr std::chrono::milliseconds kPoll{5};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};
