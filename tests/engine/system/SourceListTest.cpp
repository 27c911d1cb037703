// Tests of the compact source list: every path back byte for byte and in order, however the
// directory parts of neighbouring entries relate, for the empty list, every byte value, very
// long paths and many files.
#include "system/SourceList.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using Paths = std::vector<std::string>;

SourceList ListOf(const Paths& paths)
{
    SourceList list;
    for (const std::string& path : paths)
        list.push_back(path);
    return list;
}

// Every way the list reads an entry gives the path it was given.
void ExpectHolds(const SourceList& list, const Paths& paths)
{
    ASSERT_EQ(list.size(), paths.size());
    EXPECT_EQ(list.empty(), paths.empty());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ASSERT_EQ(list[i], paths[i]) << "entry " << i;
        const std::size_t slash = paths[i].rfind('/');
        const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
        ASSERT_EQ(list.Directory(i), paths[i].substr(0, nameStart)) << "entry " << i;
        ASSERT_EQ(list.Name(i), paths[i].substr(nameStart)) << "entry " << i;
    }
    Paths iterated;
    for (const std::string& path : list)
        iterated.push_back(path);
    EXPECT_EQ(iterated, paths);
    EXPECT_EQ(list.Paths(), paths);
    EXPECT_TRUE(list == paths);
    EXPECT_TRUE(ListOf(paths) == list);
}

}  // namespace

TEST(SourceList, EmptyListHasNoEntry)
{
    const SourceList list;
    ExpectHolds(list, {});
    EXPECT_TRUE(list.begin() == list.end());
    EXPECT_FALSE(list == Paths{""});
}

TEST(SourceList, KeepsEveryPathWhateverItsNeighboursDirectories)
{
    const Paths paths = {
        "/in/a.bmp",
        "/in/a.bmp",             // the same path again
        "/in/sub/b.bmp",         // down
        "/in/sub/deeper/c.bmp",  // further down
        "/in/d.bmp",             // back up two levels
        "/in/sub2/e.bmp",        // into a sibling
        "/in/sub2/deeper/f.bmp",
        "/in/sub/g.bmp",  // back into a directory met before
        "/",              // a directory part alone, an empty name
        "",               // nothing at all
        "h.bmp",          // no separator: all of it is the name
        "/in/",
        "//x//y.bmp",
        "/inner/i.bmp",  // a directory whose name begins like the last one's
        "/in/j.bmp",
        "rel/k.bmp",
        "/in/sub/deeper/c.bmp",
    };
    ExpectHolds(ListOf(paths), paths);
}

TEST(SourceList, DiffersFromAListThatDiffersInAnyEntry)
{
    const SourceList list = {"/a/b.bmp", "/a/c.bmp"};
    const Paths unequal[] = {{"/a/b.bmp"},
                             {"/a/b.bmp", "/a/c.bmp", "/a/c.bmp"},
                             {"/a/b.bmp", "/ac.bmp/"},
                             {"/a/b.bmp", "/a/c.bm"},
                             {"/a/b.bmp", "/b/c.bmp"},
                             {"/a/c.bmp", "/a/b.bmp"}};
    for (const Paths& paths : unequal) {
        EXPECT_FALSE(list == paths) << paths.back();
        EXPECT_FALSE(list == ListOf(paths)) << paths.back();
    }
    EXPECT_TRUE(list == (Paths{"/a/b.bmp", "/a/c.bmp"}));
}

TEST(SourceList, KeepsEveryByteValueButZero)
{
    Paths paths;
    std::string all;
    for (int value = 1; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        all += byte;
        paths.push_back(std::string("/d") + byte + "/n" + byte + ".bmp");
        paths.push_back(std::string(1, byte) + ".bmp");
        paths.push_back(std::string("/d") + byte + std::string(1, byte));
    }
    paths.push_back("/" + all + "/" + all + ".bmp");
    paths.push_back(all);
    ExpectHolds(ListOf(paths), paths);
}

TEST(SourceList, KeepsVeryLongPaths)
{
    constexpr std::size_t kLong = std::size_t{1} << 20;
    std::string deep;
    while (deep.size() < kLong)
        deep += "/level";
    const std::string longName(kLong, 'n');
    const Paths paths = {deep + "/a.bmp", deep + "/" + longName,
                         longName,        deep.substr(0, kLong / 2) + "/b.bmp",
                         deep + "/c.bmp", "/short.bmp",
                         deep + longName};
    ExpectHolds(ListOf(paths), paths);
}

TEST(SourceList, KeepsManyFilesOfAWalk)
{
    // Files before, between and after subdirectories, as a depth-first walk gives them.
    constexpr int kTop = 20;
    constexpr int kSub = 50;
    constexpr int kFiles = 100;
    Paths paths;
    for (int t = 0; t < kTop; ++t) {
        const std::string top = "/pictures/top" + std::to_string(t) + "/";
        paths.push_back(top + "first.bmp");
        for (int s = 0; s < kSub; ++s) {
            const std::string sub = top + "sub" + std::to_string(s) + "/";
            for (int f = 0; f < kFiles; ++f)
                paths.push_back(sub + "picture" + std::to_string(f) + ".bmp");
            paths.push_back(top + "between" + std::to_string(s) + ".bmp");
        }
    }
    ExpectHolds(ListOf(paths), paths);
}
