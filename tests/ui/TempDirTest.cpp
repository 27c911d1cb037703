// The tests' temporary directory leaves nothing behind, whatever the names in it hold.
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(TempDirTest, RemovesATreeOfRawNamesLockedDirectoriesAndLinksButNothingTheyName)
{
    test_support::TempDir outside;
    const std::string kept = (outside / "kept.jpg").string();
    std::ofstream(kept) << "not the test's to remove";
    std::string root;
    {
        test_support::TempDir dir;
        root = dir.Path().string();
        // Names that are no valid UTF-8, as the tests of raw names make them.
        const std::string raw = root + "/pictures \xff\xfe";
        ASSERT_EQ(mkdir(raw.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((raw + "/out\xfe").c_str(), 0700), 0);
        std::ofstream(raw + "/out\xfe/a\xff.jpg") << "jpeg";
        // A directory its owner may neither list nor enter, and links to what lies outside.
        ASSERT_EQ(mkdir((raw + "/locked").c_str(), 0700), 0);
        std::ofstream(raw + "/locked/b.bmp") << "bmp";
        ASSERT_EQ(chmod((raw + "/locked").c_str(), 0), 0);
        ASSERT_EQ(symlink(kept.c_str(), (raw + "/link.jpg").c_str()), 0);
        ASSERT_EQ(symlink(outside.Path().c_str(), (raw + "/link-to-dir").c_str()), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root))) << root;
    EXPECT_TRUE(std::filesystem::is_regular_file(kept));
}

}  // namespace
