// The output naming rule.
#include "conversion/OutputName.h"

#include <gtest/gtest.h>

namespace {

TEST(OutputFileName, JoinsOutDirSeparatorNameWithoutLastExtensionAndJpg)
{
    struct Case {
        const char* source;
        const char* outDir;
        const char* expected;
    };
    const Case cases[] = {
        {"/pics/holiday/cat.bmp", "/out", "/out/cat.jpg"},
        {"/pics/holiday/cat.bmp", "/out/", "/out//cat.jpg"},
        {"/pics/holiday/cat.bmp", "/", "//cat.jpg"},
        {"/pics/holiday/cat.bmp", "", "/cat.jpg"},
        {"/pics/my.cat.bmp", "/out", "/out/my.cat.jpg"},
        {"/pics/CAT.BMP", "/out", "/out/CAT.jpg"},
        {"/my.pics/cat.bmp", "/out", "/out/cat.jpg"},
        {"/pics/a/cat.bmp", "/out", "/out/cat.jpg"},
        {"/pics/b/cat.bmp", "/out", "/out/cat.jpg"},
        {"/pics/x.txt.bmp", "/out", "/out/x.txt.jpg"},
        {"rel/cat.bmp", "out", "out/cat.jpg"},
        // Hidden names: only the last extension goes, whatever stands before it.
        {"/pics/.bmp", "/out", "/out/.jpg"},
        {"/pics/..bmp", "/out", "/out/..jpg"},
        {"/pics/.cat.bmp", "/out", "/out/.cat.jpg"},
        // Paths the scan never yields still give a sensible name.
        {"/pics/noext", "/out", "/out/noext.jpg"},
        {"/my.pics/noext", "/out", "/out/noext.jpg"},
        {"cat.bmp", "/out", "/out/cat.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutputFileName(c.source, c.outDir), c.expected)
            << c.source << " into " << c.outDir;
}

}  // namespace
