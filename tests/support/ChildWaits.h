// Waits on a child process the tests started, each up to a deadline: a guard far beyond any
// run's time, so that a hung child fails its test with a message of its own instead of holding
// the test until CTest's timeout ends it without a word.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>

namespace test_support {

using Deadline = std::chrono::steady_clock::time_point;

// Waits until fd has something to read, or its end, or the deadline passes. Returns whether it
// can be read now (a read then gives the bytes, the end, or the error).
inline bool ReadableBefore(int fd, Deadline deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled > 0 || (polled < 0 && errno != EINTR))
            return true;
    }
}

// Waits until the child has ended, leaving it to be reaped, or the deadline passes. Returns
// whether it has ended (or is no child to wait for, which the reaping then tells).
inline bool EndedBefore(pid_t pid, Deadline deadline)
{
    for (;;) {
        siginfo_t ended{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            ended.si_pid != 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ::poll(nullptr, 0, 10);
    }
}

}  // namespace test_support
