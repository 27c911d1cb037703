// The sentence that tells how many files a job converted, as the failure box and the desktop
// notification end with it.
#pragma once

#include <QString>

#include <cstddef>

// How many files were converted: "No file was converted.", "1 file was converted into
// OUT.", "2 files were converted into OUT."; with beforeFailure, "... before it." of the
// failure that ended the job. An empty outputDirectory names none, as the failure box does
// below the window's own edits; a job that converted nothing names none either.
QString ConvertedFilesSentence(std::size_t converted, bool beforeFailure,
                               const QString& outputDirectory = QString());
