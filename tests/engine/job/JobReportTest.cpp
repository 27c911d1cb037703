// Tests of the outputs that sources share: against the account built the plain way, one map of
// output paths, for every point a job may have ended at.
#include "job/JobReport.h"

#include "conversion/OutputName.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace {

using Paths = std::vector<std::string>;

// The outputs that the first `converted` sources wrote more than once, with their sources in
// list order, ordered by the place of each output's second source.
std::vector<std::pair<std::string, Paths>> Expected(const Paths& sources, const std::string& outDir,
                                                    std::size_t converted)
{
    std::map<std::string, Paths> writers;
    std::vector<std::pair<std::size_t, std::string>> secondWriter;
    for (std::size_t i = 0; i < converted; ++i) {
        Paths& written = writers[OutputFileName(sources[i], outDir)];
        written.push_back(sources[i]);
        if (written.size() == 2)
            secondWriter.emplace_back(i, OutputFileName(sources[i], outDir));
    }
    std::vector<std::pair<std::string, Paths>> expected;
    for (const auto& [place, output] : secondWriter)
        expected.emplace_back(output, writers[output]);
    return expected;
}

void ExpectAccountAtEveryEnd(const Paths& sources, const std::string& outDir)
{
    SourceList list;
    for (const std::string& source : sources)
        list.push_back(source);
    const SharedOutputs shared(list, outDir);
    for (std::size_t converted = 0; converted <= sources.size(); ++converted) {
        const std::vector<ReplacedOutput> replaced = shared.WrittenBy(converted);
        const auto expected = Expected(sources, outDir, converted);
        ASSERT_EQ(replaced.size(), expected.size()) << converted << " converted";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(replaced[i].output, expected[i].first) << converted << " converted";
            EXPECT_EQ(replaced[i].sources, expected[i].second) << converted << " converted";
        }
    }
}

}  // namespace

TEST(SharedOutputs, TellsWhatWasWrittenMoreThanOnceWhereverTheJobEnded)
{
    const Paths sources = {
        // x written twice: names differ in case only
        "/in/a/x.bmp",
        "/in/b/y.bmp",
        "/in/c/x.BMP",
        // y's second writer comes after x's
        "/in/y.bmp",
        "/in/my.cat.bmp",
        "/in/d/my.cat.Bmp",
        "/in/my.dog.bmp",
        // hidden names: "." and "" differ
        "/in/.bmp",
        "/in/d/.bmp",
        "/in/..bmp",
        // the same output whether or not a dot is there
        "/in/noext",
        "/in/d/noext.bmp",
        "/in/e/x.bmp",
        "/in/solo.bmp",
        "/in/f/y.bmp",
        "/in/g/x.bmp",
        // a path without a separator
        "rel.bmp",
        "/in/rel.bmp",
    };
    for (const char* outDir : {"/out", "/out/", ""})
        ExpectAccountAtEveryEnd(sources, outDir);
}

TEST(SharedOutputs, DistinctNamesShareNothing)
{
    SourceList list;
    for (int i = 0; i < 1000; ++i)
        list.push_back("/in/d" + std::to_string(i % 10) + "/p" + std::to_string(i) + ".bmp");
    EXPECT_TRUE(SharedOutputs(list, "/out").WrittenBy(list.size()).empty());
}

TEST(SharedOutputs, EverySourceSharingItsNameWithManyOthers)
{
    // Each directory holds the same names, as cameras number their pictures afresh.
    constexpr int kDirectories = 300;
    constexpr int kNames = 40;
    Paths sources;
    for (int d = 0; d < kDirectories; ++d)
        for (int n = 0; n < kNames; ++n)
            sources.push_back("/in/dir" + std::to_string(d) + "/IMG_" + std::to_string(n) + ".bmp");
    SourceList list;
    for (const std::string& source : sources)
        list.push_back(source);
    const SharedOutputs shared(list, "/out");
    for (const std::size_t converted :
         {std::size_t{0}, std::size_t{kNames}, std::size_t{kNames + 1}, std::size_t{kNames * 7 + 3},
          sources.size()}) {
        const std::vector<ReplacedOutput> replaced = shared.WrittenBy(converted);
        const auto expected = Expected(sources, "/out", converted);
        ASSERT_EQ(replaced.size(), expected.size()) << converted << " converted";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(replaced[i].output, expected[i].first);
            EXPECT_EQ(replaced[i].sources, expected[i].second);
        }
    }
}
