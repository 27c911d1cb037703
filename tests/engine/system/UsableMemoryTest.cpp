// The memory limit of the process's control group, read from control-group trees built in a
// temporary directory, and the usable-memory figure of the running process.
#include "system/UsableMemory.h"

#include "Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class ControlGroups : public ::testing::Test {
protected:
    // Writes a group's limit file, making its directories.
    void Limit(const std::string& file, const std::string& text)
    {
        const fs::path path = root_.Path() / file;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text << "\n";
    }
    std::uint64_t Read(const std::string& groups) const
    {
        return UsableMemory::ControlGroupLimit(groups, root_.Path().string());
    }

    test_support::TempDir root_;
};

TEST_F(ControlGroups, SmallestLimitOfTheGroupAndTheGroupsAboveIt)
{
    Limit("user.slice/memory.max", "8000000000");
    Limit("user.slice/session.scope/memory.max", "max");
    Limit("user.slice/session.scope/app/memory.max", "max");
    Limit("other/memory.max", "1000");
    EXPECT_EQ(Read("0::/user.slice/session.scope/app\n"), 8000000000u);
    Limit("user.slice/session.scope/memory.max", "3000000000");
    EXPECT_EQ(Read("0::/user.slice/session.scope/app\n"), 3000000000u);
    EXPECT_EQ(Read("0::/user.slice\n"), 8000000000u);
}

TEST_F(ControlGroups, NoLimitGivesZero)
{
    Limit("app/memory.max", "max");
    const char* const cases[] = {"0::/app\n", "0::/\n", "0::/missing/group\n", "", "garbage\n"};
    for (const char* groups : cases)
        EXPECT_EQ(Read(groups), 0u) << groups;
}

TEST_F(ControlGroups, ContainerSeesItsOwnGroupAsTheRoot)
{
    Limit("memory.max", "536870912");
    EXPECT_EQ(Read("0::/\n"), 536870912u);
}

TEST_F(ControlGroups, HybridAndOlderHierarchiesAreRead)
{
    Limit("unified/app/memory.max", "7000");
    Limit("memory/process/job/memory.limit_in_bytes", "5000");
    Limit("memory/process/memory.limit_in_bytes", "9223372036854771712");  // no limit, in effect
    EXPECT_EQ(Read("4:memory:/process/job\n0::/app\n"), 5000u);
    EXPECT_EQ(Read("4:cpu,memory:/process/job\n"), 5000u);
    EXPECT_EQ(Read("0::/app\n"), 7000u);
    EXPECT_EQ(Read("3:cpuset:/process/job\n"), 0u);
}

// A file that cannot be read, here a directory in its place (reading it gives EISDIR), is no
// limit and no error; the limits that can be read still hold.
TEST_F(ControlGroups, FilesThatCannotBeReadCountAsNoLimit)
{
    Limit("app/memory.max", "7000");
    fs::create_directories(root_.Path() / "app/job/memory.max");
    fs::create_directories(root_.Path() / "memory/process/memory.limit_in_bytes");
    std::ofstream(root_.Path() / "groups") << "0::/app/job\n";
    fs::create_directories(root_.Path() / "groups-directory");
    const std::string root = root_.Path().string();
    struct Case {
        const char* groupsFile;
        std::uint64_t limit;
    };
    const Case cases[] = {{"groups", 7000}, {"groups-directory", 0}, {"missing", 0}};
    for (const Case& c : cases) {
        std::uint64_t limit = 1;
        EXPECT_NO_THROW(limit = UsableMemory::ControlGroupLimitOf(root + "/" + c.groupsFile, root))
            << c.groupsFile;
        EXPECT_EQ(limit, c.limit) << c.groupsFile;
    }
    EXPECT_EQ(Read("4:memory:/process\n"), 0u);
}

TEST(UsableMemoryBytes, IsAtMostThePhysicalMemory)
{
    const std::uint64_t physical = UsableMemory::PhysicalBytes();
    ASSERT_GT(physical, 0u);
    EXPECT_GT(UsableMemoryBytes(), 0u);
    EXPECT_LE(UsableMemoryBytes(), physical);
}

}  // namespace
