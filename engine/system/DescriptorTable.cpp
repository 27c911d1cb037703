// The descriptor table grown in one step: a duplicate at the highest descriptor wanted, closed
// at once.
#include "system/DescriptorTable.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

void GrowDescriptorTable(std::size_t descriptors) noexcept
{
    // The lowest free descriptor is about where the ones wanted begin.
    const int base = ::open("/", O_PATH | O_CLOEXEC);
    if (base < 0)
        return;
    rlimit limit{};
    rlim_t most = INT_MAX;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        most = std::min<rlim_t>(limit.rlim_cur, INT_MAX);
    const rlim_t highest = std::min<rlim_t>(static_cast<rlim_t>(base) + descriptors, most - 1);
    if (highest > static_cast<rlim_t>(base)) {
        const int top = ::fcntl(base, F_DUPFD_CLOEXEC, static_cast<int>(highest));
        if (top >= 0)
            ::close(top);
    }
    ::close(base);
}
