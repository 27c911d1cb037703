// The descriptor table grown in one step: the room is there at once (the kernel's FDSize), the
// open-file limit holds, and no descriptor is left open by the growth.
#include "system/DescriptorTable.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The size of the process's descriptor table, as /proc/self/status tells it.
std::size_t TableSize()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("FDSize:", 0) == 0)
            return std::stoul(line.substr(7));
    return 0;
}

std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(DescriptorTable, GrowsInOneStepWithinTheOpenFileLimit)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const std::size_t before = TableSize();
    ASSERT_GT(before, 0u);
    // Well past the table as it is, within the limit (1,024 for a user's session).
    std::size_t wanted = before + 3000;
    if (saved.rlim_cur != RLIM_INFINITY)
        wanted = std::min<std::size_t>(wanted, saved.rlim_cur - 64);
    if (wanted < 2 * before)
        GTEST_SKIP() << "the open-file limit " << saved.rlim_cur << " leaves no room to grow";
    const std::size_t open = OpenDescriptors();

    GrowDescriptorTable(wanted);
    EXPECT_GE(TableSize(), wanted);
    EXPECT_EQ(OpenDescriptors(), open);

    // Far beyond the limit: as far as the limit, and nothing left open.
    const rlimit lowered{static_cast<rlim_t>(TableSize() + 100), saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    GrowDescriptorTable(std::size_t{1} << 30);
    EXPECT_EQ(OpenDescriptors(), open);
    EXPECT_LT(TableSize(), std::size_t{1} << 20);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

}  // namespace
