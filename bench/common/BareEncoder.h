// The benchmarks' reference: a bare libjpeg loop that does what a conversion must do and no
// more. It reads a bottom-up 24-bit BMP file whole, encodes its pixels where they lie in the
// buffer (JCS_EXT_BGR, JDCT_FLOAT, baseline-compatible tables, optionally libjpeg's standard
// progression) into jpeg_mem_dest, and writes the result with one write, optionally followed
// by fdatasync.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace bench_corpus {

// Reads the whole file into data, as a plain program reads a file. Throws std::runtime_error.
void ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& data);

// How Convert ends an output file: closed as written, or fdatasync'ed first (its data and size
// reach stable storage; its name does once the directory or the file system is synced).
enum class OutputSync { kNone, kDataSync };

class BareEncoder {
public:
    BareEncoder(int quality, bool progressive);
    ~BareEncoder();
    BareEncoder(const BareEncoder&) = delete;
    BareEncoder& operator=(const BareEncoder&) = delete;

    // Throws std::runtime_error when the file cannot be read, encoded or written.
    void Convert(const std::filesystem::path& source, const std::filesystem::path& output,
                 OutputSync sync = OutputSync::kNone);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace bench_corpus
