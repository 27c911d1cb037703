// The percentage a job publishes after each file: the table of pinned values, and the integer
// computation against extended precision wherever long double is the x87 format.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "job/Percent.h"

namespace {

struct PercentCase {
    std::size_t count;
    std::size_t k;
    int percent;
};

const std::vector<PercentCase> kPinned = {
    {8, 1, 12},
    {8, 2, 25},
    {8, 3, 38},
    {8, 4, 50},
    {8, 5, 62},
    {8, 6, 75},
    {8, 7, 88},
    {8, 8, 100},
    {3, 1, 33},
    {3, 2, 67},
    {3, 3, 100},
    // exactly 57.5: to the even 58
    {40, 23, 58},
    // the rounded product lies just below 29.5
    {200, 59, 29},
    // exactly 54.5: to the even 54
    {200, 109, 54},
    {1, 1, 100},
};

TEST(PercentDone, PinnedValues)
{
    for (const PercentCase& c : kPinned) {
        SCOPED_TRACE(testing::Message() << c.k << " of " << c.count);
        EXPECT_EQ(PercentDone(c.k, c.count), c.percent);
        EXPECT_EQ(PercentRule::ByIntegers(c.k, c.count), c.percent);
    }
}

TEST(PercentDone, IntegersMatchExtendedPrecisionEverywhere)
{
    if (!PercentRule::HasExtendedPrecision())
        GTEST_SKIP() << "long double is not the x87 80-bit format here";
    int mismatches = 0;
    for (std::size_t count = 1; count <= 2000; ++count) {
        int previous = 0;
        for (std::size_t k = 0; k <= count; ++k) {
            const int extended = PercentRule::ByExtendedPrecision(k, count);
            const int integers = PercentRule::ByIntegers(k, count);
            if (extended != integers && ++mismatches <= 10)
                ADD_FAILURE() << k << " of " << count << ": extended " << extended << ", integers "
                              << integers;
            EXPECT_GE(integers, previous);  // never decreases within a job
            previous = integers;
        }
        EXPECT_EQ(previous, 100);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(PercentDone, IntegersMatchExtendedPrecisionForHugeCounts)
{
    if (!PercentRule::HasExtendedPrecision())
        GTEST_SKIP() << "long double is not the x87 80-bit format here";
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    const std::vector<std::size_t> counts = {max, max - 1, std::size_t(1) << 63, 3000000019u,
                                             (std::size_t(1) << 53) + 1};
    for (const std::size_t count : counts) {
        for (const std::size_t k :
             {std::size_t(1), count / 200 * 59, count / 2, count / 3, count - 1, count}) {
            SCOPED_TRACE(testing::Message() << k << " of " << count);
            EXPECT_EQ(PercentRule::ByIntegers(k, count),
                      PercentRule::ByExtendedPrecision(k, count));
        }
    }
}

}  // namespace
