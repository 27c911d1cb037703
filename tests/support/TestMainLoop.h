// A main loop for tests: serves the calls a worker queues for the main thread on the test's
// own thread, the way the application's event loop does.
#pragma once

#include <chrono>
#include <functional>

#include "system/MainThreadCalls.h"

class TestMainLoop {
public:
    // Serves queued calls until finished() holds; finished() is looked at after the calls
    // queued at once (one, since a worker waits for its call) and every few milliseconds, so
    // that a test may act between two notices, and may also wait for a worker to end. Returns false
    // if nothing finished for a long while (a hung worker), so that a broken test fails instead of
    // hanging.
    bool RunUntil(const std::function<bool()>& finished)
    {
        const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
        while (!finished()) {
            loop_.Wait(kPoll);
            MainThreadCalls::RunPending();
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
        }
        return true;
    }

private:
    static constexpr std::chrono::seconds kHangGuard{300};
    static constexpr std::chrono::milliseconds kPoll{5};
    MainThreadCalls::PlainLoop loop_;
};
