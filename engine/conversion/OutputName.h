// The name of the JPEG file a conversion writes for one source: the outputs of a job go flat
// into its output directory, each named after its source's file name without the last
// extension. Paths are byte strings with '/' as the separator, used exactly as given: nothing
// is trimmed, normalised or re-encoded, and the file system is not asked.
#pragma once

#include <string>
#include <string_view>

// outDir, then "/" and the source's file name without its last extension, then ".jpg".
std::string OutputFileName(const std::string& source, const std::string& outDir);

// What OutputFileName takes of a source, given the source's file name (the text after its last
// separator, or the whole text when it has none): the name without its last extension. Within
// one output directory two sources write the same output exactly when these are equal.
std::string_view OutputStem(std::string_view fileName);
