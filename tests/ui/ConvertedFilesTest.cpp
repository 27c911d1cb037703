// The sentence of the files a job converted, in each of its forms, with a directory whose name
// holds what QString::arg would take for a place marker.
#include "ConvertedFiles.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

TEST(ConvertedFilesSentence, CountsNoneOneOrSeveralIntoTheDirectoryAndBeforeTheFailure)
{
    const QString out = QStringLiteral("/home/u/out %1 & 50%");
    const struct {
        std::size_t converted;
        bool beforeFailure;
        QString outputDirectory;
        const char* sentence;
    } cases[] = {
        // The failure box, below the window's edits.
        {0, true, {}, "No file was converted before it."},
        {1, true, {}, "1 file was converted before it."},
        {2, true, {}, "2 files were converted before it."},
        {1000000, true, {}, "1000000 files were converted before it."},
        // The notification of a job that failed.
        {0, true, out, "No file was converted before it."},
        {1, true, out, "1 file was converted into /home/u/out %1 & 50% before it."},
        {3, true, out, "3 files were converted into /home/u/out %1 & 50% before it."},
        // The notification of a job that finished.
        {0, false, out, "No file was converted."},
        {1, false, out, "1 file was converted into /home/u/out %1 & 50%."},
        {12, false, out, "12 files were converted into /home/u/out %1 & 50%."},
        {0, false, {}, "No file was converted."},
        {1, false, {}, "1 file was converted."},
        {2, false, {}, "2 files were converted."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            ConvertedFilesSentence(c.converted, c.beforeFailure, c.outputDirectory).toStdString(),
            c.sentence)
            << c.converted << (c.beforeFailure ? " before" : "") << " into \""
            << c.outputDirectory.toStdString() << '"';
}

}  // namespace
