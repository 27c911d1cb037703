// Tests of the source scan.
#include "system/SourceScan.h"

#include "DeepTree.h"
#include "Files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace {

// A directory tree held in memory: each directory's entries in delivery order; a directory
// mapped to nullopt cannot be searched (no permission), one missing from the map does not
// exist, and one in listingErrors breaks off with that error after its entries. It counts the
// searches open at one time, as the descriptors of a real search would be.
class FakeSearch final : public DirectorySearch {
public:
    std::map<std::string, std::optional<std::vector<DirectoryEntry>>> directories;
    std::map<std::string, int> listingErrors;
    mutable int open = 0;
    mutable int mostOpen = 0;

    std::unique_ptr<DirectoryReader> Open(const std::string& directory, int& error) const override
    {
        auto found = directories.find(directory);
        if (found == directories.end() || !found->second) {
            error = found == directories.end() ? ENOENT : EACCES;
            return nullptr;
        }
        auto failure = listingErrors.find(directory);
        mostOpen = std::max(mostOpen, ++open);
        return std::make_unique<Reader>(*found->second,
                                        failure == listingErrors.end() ? 0 : failure->second, open);
    }

private:
    class Reader final : public DirectoryReader {
    public:
        Reader(std::vector<DirectoryEntry> entries, int error, int& open)
            : entries_(std::move(entries)), error_(error), open_(open)
        {}
        ~Reader() override { --open_; }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        bool Next(DirectoryEntry& entry) override
        {
            if (next_ == entries_.size())
                return false;
            entry = entries_[next_++];
            return true;
        }
        int Error() const override { return next_ == entries_.size() ? error_ : 0; }

    private:
        std::vector<DirectoryEntry> entries_;
        std::size_t next_ = 0;
        int error_;
        int& open_;
    };
};

using Skipped = std::vector<std::pair<std::string, std::string>>;

Skipped SkippedOf(const ScanResult& result)
{
    Skipped skipped;
    for (const SkippedDirectory& directory : result.skipped)
        skipped.emplace_back(directory.path, directory.reason);
    return skipped;
}

DirectoryEntry File(std::string name)
{
    return {std::move(name), false, false};
}
DirectoryEntry Dir(std::string name)
{
    return {std::move(name), true, false};
}
DirectoryEntry LinkToDir(std::string name)
{
    return {std::move(name), false, true};
}

using Paths = std::vector<std::string>;

// The sources the job's scan finds, as strings.
Paths Found(const std::string& directory, const DirectorySearch& search = FileSystemSearch())
{
    return ScanBmpFiles(directory, search).sources.Paths();
}

class TempTree : public ::testing::Test {
protected:
    void Touch(const std::string& relative)
    {
        fs::path path = fs::path(root_) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path).put('x');
    }
    Paths Sorted(Paths paths)
    {
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    test_support::TempDir dir_;
    const std::string root_ = dir_.Path().string();
};

}  // namespace

TEST(ScanBmpFiles, PrefixGetsExactlyOneTrailingSeparator)
{
    struct Case {
        const char* directory;
        const char* prefix;
    };
    const Case cases[] = {
        {"/pics", "/pics/"}, {"/pics/", "/pics/"}, {"", "/"}, {"/", "/"}, {"rel", "rel/"}};
    for (const Case& c : cases) {
        FakeSearch search;
        search.directories[c.prefix] = std::vector{File("a.bmp")};
        EXPECT_EQ(Found(c.directory, search), Paths{std::string(c.prefix) + "a.bmp"})
            << "directory \"" << c.directory << "\"";
    }
}

TEST(ScanBmpFiles, SplicesSubdirectoriesInDeliveryOrder)
{
    FakeSearch search;
    search.directories["/in/"] =
        std::vector{File("z.bmp"), Dir("."),       Dir(".."),       Dir("sub"),
                    File("a.bmp"), Dir("old.bmp"), File("last.BMP")};
    search.directories["/in/sub/"] =
        std::vector{Dir("."), File("c.bmp"), Dir("deeper"), File("d.bmp")};
    search.directories["/in/sub/deeper/"] = std::vector{File("e.bmp")};
    search.directories["/in/old.bmp/"] = std::vector{File("f.bmp")};
    EXPECT_EQ(Found("/in", search),
              (Paths{"/in/z.bmp", "/in/sub/c.bmp", "/in/sub/deeper/e.bmp", "/in/sub/d.bmp",
                     "/in/a.bmp", "/in/old.bmp/f.bmp", "/in/last.BMP"}));
}

TEST(ScanBmpFiles, MatchesNamesEndingInDotBmpInAnyCase)
{
    struct Case {
        const char* name;
        bool collected;
    };
    const Case cases[] = {
        {"a.bmp", true},     {"a.BMP", true}, {"a.Bmp", true},      {"a.bMp", true},
        {"x.txt.bmp", true}, {".bmp", true},  {"x.bmp.txt", false}, {"xbmp", false},
        {"x.bm", false},     {"bmp", false},  {"x.bmpx", false},    {"x.dib", false},
    };
    for (const Case& c : cases) {
        FakeSearch search;
        search.directories["/in/"] = std::vector{File(c.name)};
        EXPECT_EQ(Found("/in", search).size(), c.collected ? 1u : 0u) << c.name;
    }
}

TEST(ScanBmpFiles, DirectoryThatCannotBeSearchedIsPassedOver)
{
    FakeSearch search;
    search.directories["/in/"] = std::vector{File("a.bmp"), Dir("locked"), File("b.bmp")};
    search.directories["/in/locked/"] = std::nullopt;
    EXPECT_EQ(Found("/in", search), (Paths{"/in/a.bmp", "/in/b.bmp"}));
    EXPECT_TRUE(Found("/missing", search).empty());
}

TEST(ScanBmpFiles, AccountsForEveryDirectoryPassedOver)
{
    FakeSearch search;
    search.directories["/in/"] =
        std::vector{File("a.bmp"), Dir("locked"), Dir("broken"), File("b.bmp")};
    search.directories["/in/locked/"] = std::nullopt;
    search.directories["/in/broken/"] = std::vector{File("c.bmp"), Dir("gone")};
    search.directories["/in/broken/gone/"] = std::vector{File("never.bmp")};
    search.listingErrors["/in/broken/"] = EIO;
    search.listingErrors["/in/broken/gone/"] = EBADF;
    const ScanResult result = ScanBmpFiles("/in", search);
    EXPECT_FALSE(result.inputUnreadable);
    EXPECT_EQ(result.sources,
              (Paths{"/in/a.bmp", "/in/broken/c.bmp", "/in/broken/gone/never.bmp", "/in/b.bmp"}));
    // A listing that broke off is named once what it delivered has been walked.
    EXPECT_EQ(SkippedOf(result), (Skipped{{"/in/locked", std::strerror(EACCES)},
                                          {"/in/broken/gone", std::strerror(EBADF)},
                                          {"/in/broken", std::strerror(EIO)}}));
}

TEST(ScanBmpFiles, InputThatCannotBeSearchedIsTold)
{
    FakeSearch search;
    search.directories["/locked/"] = std::nullopt;
    search.directories["/empty/"] = std::vector{File("notes.txt")};
    // A listing of the input that breaks off leaves an unknown part of it unread.
    search.directories["/broken/"] = std::vector{File("a.bmp"), Dir("sub"), LinkToDir("link")};
    search.directories["/broken/sub/"] = std::vector{File("b.bmp")};
    search.listingErrors["/broken/"] = EIO;
    const struct {
        const char* input;
        bool unreadable;
        int error;
    } cases[] = {{"/missing", true, ENOENT},
                 {"/locked/", true, EACCES},
                 {"/broken", true, EIO},
                 {"/empty", false, 0}};
    for (const auto& c : cases) {
        const ScanResult result = ScanBmpFiles(c.input, search);
        EXPECT_EQ(result.inputUnreadable, c.unreadable) << c.input;
        EXPECT_EQ(result.inputReason, c.unreadable ? std::strerror(c.error) : "") << c.input;
        EXPECT_TRUE(result.sources.empty() && result.skipped.empty() && result.notFollowed.empty())
            << c.input;
    }
}

TEST(ScanBmpFiles, LinksToDirectoriesAreNeitherWalkedNorCollectedButNamedInWalkOrder)
{
    FakeSearch search;
    search.directories["/in/"] =
        std::vector{LinkToDir("loop.bmp"), Dir("sub"), File("a.bmp"), LinkToDir("z")};
    search.directories["/in/sub/"] = std::vector{LinkToDir("up"), File("b.bmp")};
    const ScanResult result = ScanBmpFiles("/in", search);
    EXPECT_EQ(result.sources, (Paths{"/in/sub/b.bmp", "/in/a.bmp"}));
    EXPECT_EQ(result.notFollowed, (Paths{"/in/loop.bmp", "/in/sub/up", "/in/z"}));
}

// Each directory's search is closed before the walk goes below it: one open search, however
// deep the tree, and still the order of a walk that descends at each subdirectory's entry.
TEST(ScanBmpFiles, HoldsOneSearchOpenAtAnyDepth)
{
    constexpr int kDepth = 3000;
    FakeSearch search;
    Paths prefixes{"/in/"};
    for (int level = 0; level < kDepth; ++level) {
        search.directories[prefixes.back()] = std::vector{File("a.bmp"), Dir("d"), File("z.bmp")};
        prefixes.push_back(prefixes.back() + "d/");
    }
    search.directories[prefixes.back()] = std::vector{File("deepest.bmp")};
    // a.bmp on the way down, the deepest file, z.bmp on the way back up.
    Paths expected;
    for (int level = 0; level < kDepth; ++level)
        expected.push_back(prefixes[level] + "a.bmp");
    expected.push_back(prefixes.back() + "deepest.bmp");
    for (int level = kDepth - 1; level >= 0; --level)
        expected.push_back(prefixes[level] + "z.bmp");

    const ScanResult result = ScanBmpFiles("/in", search);
    EXPECT_EQ(search.mostOpen, 1);
    EXPECT_EQ(search.open, 0);
    EXPECT_TRUE(result.skipped.empty());
    EXPECT_EQ(result.sources, expected);
}

TEST_F(TempTree, WalksTheFileSystemIncludingHiddenEntries)
{
    Touch("a.bmp");
    Touch(".hidden.bmp");
    Touch(".hiddendir/b.BMP");
    Touch("sub/deep/c.Bmp");
    Touch("sub/notes.txt");
    Touch("old.bmp/d.bmp");
    Touch("x.bmp.txt");
    const Paths expected =
        Sorted({root_ + "/a.bmp", root_ + "/.hidden.bmp", root_ + "/.hiddendir/b.BMP",
                root_ + "/sub/deep/c.Bmp", root_ + "/old.bmp/d.bmp"});
    EXPECT_EQ(Sorted(Found(root_)), expected);
    EXPECT_EQ(Sorted(Found(root_ + "/")), expected);
}

TEST_F(TempTree, LinkCycleEndsAndLinksToFilesAreFiles)
{
    Touch("pics/a.bmp");
    Touch("target.bmp");
    fs::create_directory_symlink(root_, root_ + "/pics/up.bmp");  // a cycle back to the top
    fs::create_directory_symlink(root_ + "/pics", root_ + "/pics/self");
    fs::create_symlink(root_ + "/target.bmp", root_ + "/pics/link.bmp");
    fs::create_symlink(root_ + "/nowhere", root_ + "/pics/dangling.bmp");
    const ScanResult result = ScanBmpFiles(root_);
    EXPECT_EQ(Sorted(result.sources.Paths()),
              Sorted({root_ + "/pics/a.bmp", root_ + "/target.bmp", root_ + "/pics/link.bmp",
                      root_ + "/pics/dangling.bmp"}));
    EXPECT_EQ(Sorted(result.notFollowed), Sorted({root_ + "/pics/up.bmp", root_ + "/pics/self"}));
}

TEST_F(TempTree, MissingOrNonDirectoryInputGivesEmptyList)
{
    Touch("file.bmp");
    EXPECT_TRUE(Found(root_ + "/missing").empty());
    EXPECT_TRUE(Found(root_ + "/file.bmp").empty());
    EXPECT_EQ(ScanBmpFiles(root_ + "/missing").inputReason, std::strerror(ENOENT));
    EXPECT_EQ(ScanBmpFiles(root_ + "/file.bmp").inputReason, std::strerror(ENOTDIR));
}

TEST_F(TempTree, TreeDeeperThanAPathMayBeIsPassedOverWhereThePathGetsTooLong)
{
    Touch("top.bmp");
    const test_support::DeepTree tree(root_);
    const ScanResult result = ScanBmpFiles(root_);
    // Every level whose path fits is listed; the first one whose path is too long is named.
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0].path, tree.FirstUnreadable());
    EXPECT_EQ(result.skipped[0].reason, std::strerror(ENAMETOOLONG));
    EXPECT_EQ(result.sources.size(), 1 + tree.ReadableLevels());
}

TEST_F(TempTree, RelativeInputIsResolvedAgainstTheWorkingDirectory)
{
    Touch("pics/a.bmp");
    const fs::path previous = fs::current_path();
    fs::current_path(root_);
    const Paths found = Found("pics");
    fs::current_path(previous);
    EXPECT_EQ(found, Paths{"pics/a.bmp"});
}
