// The job's resource plan: the pool's shape under the open-file limit and the budget, and the
// bounds of the groups of outputs beside it.
#include "job/JobPlan.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// The pool's shape: the files in flight within a quarter of the open-file limit (each may hold
// a descriptor until it is published), and with the groups of outputs waiting for their syncs
// beside them still within it; no thread without a file, what the threads keep between files taken
// from the budget rather than added to it, and less look-ahead after a failure.
TEST(JobPlan, PoolStaysWithinAQuarterOfTheOpenFilesAndWithinTheBudget)
{
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    const struct {
        unsigned threads;
        rlim_t openFiles;
        unsigned divisor;
    } cases[] = {
        {15, RLIM_INFINITY, 1}, {15, 1024, 1},          {15, 40, 1}, {64, 64, 1}, {8, 3, 1},
        {15, RLIM_INFINITY, 2}, {15, RLIM_INFINITY, 4}, {2, 1024, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.openFiles
                                        << " open files, divisor " << c.divisor);
        const JobPoolPlan plan = PlanJobPool(c.threads, c.openFiles, 4 * kGiB, c.divisor);
        const JobPoolPlan undivided = PlanJobPool(c.threads, c.openFiles, 4 * kGiB, 1);
        EXPECT_GE(plan.limits.filesInFlight, 1u);
        if (c.openFiles != RLIM_INFINITY) {
            const std::size_t quarter = std::max<rlim_t>(c.openFiles / 4, 1);
            EXPECT_LE(plan.limits.filesInFlight, quarter);
            // One group waiting for its sync, or two: one synced while the one before is
            // published.
            for (std::size_t groups : {1, 2}) {
                for (GroupGrowth growth : {GroupGrowth::kUsual, GroupGrowth::kBehindASync}) {
                    const std::size_t group =
                        JobGroupFiles(plan.limits.filesInFlight, c.openFiles, groups, growth);
                    EXPECT_GE(group, 1u);
                    if (quarter >= plan.limits.filesInFlight + groups) {
                        EXPECT_LE(plan.limits.filesInFlight + groups * group, quarter) << groups;
                    }
                }
            }
        }
        EXPECT_LE(plan.limits.filesInFlight,
                  std::max<std::size_t>(undivided.limits.filesInFlight / c.divisor, 1));
        EXPECT_GE(plan.threads, 1u);
        EXPECT_LE(plan.threads, std::min<std::size_t>(c.threads, plan.limits.filesInFlight));
        EXPECT_LE(plan.limits.memoryBudget + plan.keptPerThread * (c.threads + 1), 4 * kGiB);
        EXPECT_GT(plan.keptPerThread, 0u);
    }
}

}  // namespace
