// What the tests read of this process's threads from /proc.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace test_support {

// The thread's state as the system reports it: 'R' running, 'S' asleep in the kernel (in a
// futex, for a thread that waits on a mutex or condition variable), and so on; '?' if unknown.
inline char ThreadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

}  // namespace test_support
