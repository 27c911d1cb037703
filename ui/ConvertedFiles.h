// The sentence that tells how many files a job converted, as the failure box ends with it.
#pragma once

#include <QString>

#include <cstddef>

// How many files were converted: "No file was converted.", "1 file was converted.", "2 files
// were converted."; with beforeFailure, "... before it." of the failure that ended the job.
QString ConvertedFilesSentence(std::size_t converted, bool beforeFailure);
