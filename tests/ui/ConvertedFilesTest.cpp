// The sentence of the files a job converted, as the failure box ends with it, in each of its
// forms.
#include "ConvertedFiles.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

TEST(ConvertedFilesSentence, CountsNoneOneOrSeveralBeforeTheFailureOrNot)
{
    const struct {
        std::size_t converted;
        bool beforeFailure;
        const char* sentence;
    } cases[] = {
        {0, true, "No file was converted before it."},
        {1, true, "1 file was converted before it."},
        {2, true, "2 files were converted before it."},
        {1000000, true, "1000000 files were converted before it."},
        {0, false, "No file was converted."},
        {1, false, "1 file was converted."},
        {2, false, "2 files were converted."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertedFilesSentence(c.converted, c.beforeFailure).toStdString(), c.sentence)
            << c.converted << (c.beforeFailure ? " before" : "");
}

}  // namespace
