// Fuzz target of the BMP reader: any bytes are read as a BMP file twice, from memory and
// through the file reader (its read-ahead buffer, its direct reads and its readv row path), and
// both reads must agree: both refuse the file, or both give the same picture, pixel for pixel,
// with the same colour profile. The reads apply the encoder's limits and the memory the
// process may use, as a conversion does.
// A refusal is an exception of the program's own kind; anything else (a crash, a sanitizer
// report, another exception, a hang, the two reads disagreeing) is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "formats/Bitmap.h"
#include "formats/BmpReader.h"
#include "formats/ByteSource.h"
#include "formats/JPEGImage.h"
#include "system/Errors.h"
#include "system/UsableMemory.h"

namespace {

// The reader accepts any picture that fits the machine's physical memory, and an RLE file of a
// few bytes may describe one of gigabytes. Under AddressSanitizer each such allocation costs
// its shadow memory, which would slow the fuzzing to a crawl; inputs whose header asks for
// more than this many pixels are left out (the unit tests cover the refusal of huge pictures).
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 24;

std::uint32_t Le(const std::uint8_t* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

bool TooManyPixels(const std::uint8_t* data, std::size_t size)
{
    if (size < 26)
        return false;
    const bool os2 = Le(data + 14, 4) == 12;
    const std::int64_t width = os2 ? Le(data + 18, 2) : static_cast<std::int32_t>(Le(data + 18, 4));
    const std::int64_t height =
        os2 ? Le(data + 20, 2) : static_cast<std::int32_t>(Le(data + 22, 4));
    return static_cast<std::uint64_t>(std::llabs(width)) *
               static_cast<std::uint64_t>(std::llabs(height)) >
           kMaxPixels;
}

[[noreturn]] void Disagree(const char* what)
{
    std::fprintf(stderr, "memory and file reads disagree: %s\n", what);
    std::abort();
}

// The input as a file: a memory file, opened again by name as the program opens its sources.
const std::string& FileHolding(const std::uint8_t* data, std::size_t size)
{
    static const int fd = ::memfd_create("bmp-fuzz-input", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    return path;
}

// The picture, or nothing when the reader refused the file.
std::optional<TBitmap> Read(ByteSource& source)
{
    static const ReadLimits limits = [] {
        ReadLimits conversion = EncoderReadLimits();
        conversion.memoryLimitBytes = UsableMemoryBytes();
        return conversion;
    }();
    try {
        return ReadBmp(source, limits);
    } catch (const Exception&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (TooManyPixels(data, size))
        return -1;  // not added to the corpus
    MemorySource memory(data, size);
    const std::optional<TBitmap> fromMemory = Read(memory);
    FileSource file(FileHolding(data, size));
    const std::optional<TBitmap> fromFile = Read(file);

    if (fromMemory.has_value() != fromFile.has_value())
        Disagree(fromMemory ? "only the memory read succeeded" : "only the file read succeeded");
    if (!fromMemory)
        return 0;
    if (fromMemory->Width() != fromFile->Width() || fromMemory->Height() != fromFile->Height())
        Disagree("the sizes differ");
    for (int row = 0; row < fromMemory->Height(); ++row)
        if (std::memcmp(fromMemory->ScanLine(row), fromFile->ScanLine(row),
                        fromMemory->RowBytes()) != 0)
            Disagree("the pixels differ");
    if (fromMemory->ColourProfile() != fromFile->ColourProfile())
        Disagree("the colour profiles differ");
    return 0;
}
