// Fuzz target of the BMP reader: any bytes are read as a BMP file from memory. A refusal is an
// exception of the program's own kind; anything else (a crash, a sanitizer report, another
// exception, a hang) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Errors.h"
#include "graphics/Bitmap.h"
#include "graphics/ByteSource.h"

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
    const std::int64_t height = os2 ? Le(data + 20, 2) : static_cast<std::int32_t>(Le(data + 22, 4));
    return static_cast<std::uint64_t>(std::llabs(width)) * static_cast<std::uint64_t>(std::llabs(height)) > kMaxPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (TooManyPixels(data, size))
        return -1;  // not added to the corpus
    MemorySource source(data, size);
    TBitmap bitmap;
    try {
        bitmap.LoadFromSource(source);
    } catch (const Exception&) {
    }
    return 0;
}
