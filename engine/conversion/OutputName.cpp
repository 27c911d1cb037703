// The output naming rule, on the text of a path alone.
#include "conversion/OutputName.h"

namespace {

constexpr char kSeparator = '/';
constexpr std::string_view kOutputExtension = ".jpg";

}  // namespace

std::string_view OutputStem(std::string_view fileName)
{
    // A name without a dot keeps all of it.
    const std::size_t dot = fileName.rfind('.');
    return dot == std::string_view::npos ? fileName : fileName.substr(0, dot);
}

std::string OutputFileName(const std::string& source, const std::string& outDir)
{
    // Paths from the scan always hold a separator and end in ".bmp". For any other path the
    // whole text is taken as the file name.
    const std::size_t slash = source.rfind(kSeparator);
    const std::string_view name =
        std::string_view(source).substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string_view stem = OutputStem(name);
    std::string output;
    output.reserve(outDir.size() + 1 + stem.size() + kOutputExtension.size());
    output += outDir;
    output += kSeparator;
    output += stem;
    output += kOutputExtension;
    return output;
}
