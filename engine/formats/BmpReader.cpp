// The Windows BMP reader. It makes a TBitmap of the picture's size and fills it with 24-bit
// blue-green-red rows, top row first, and with the picture's embedded colour profile.
//
// Read: the OS/2 1.x header (12 bytes, 3-byte colour-table entries), the Windows header
// (40 bytes) and its 52- and 56-byte variants, V4 (108) and V5 (124), and the OS/2 2.x header
// (16 to 64 bytes); 1, 2, 4 and 8 bits per pixel with a colour table, 16, 24 and 32 bits per
// pixel, and 64 bits per pixel in Windows headers; no compression, RLE8, RLE4, bit fields
// (three masks) and alpha bit fields (four); in OS/2 2.x headers RLE24 (24 bits per pixel) and
// Huffman 1D (1 bit per pixel, ModifiedHuffman.h); in Windows headers an embedded JPEG or PNG
// stream in place of the rows (EmbeddedStreams.h), whose picture must have the header's size.
// Pictures are bottom-up for a positive height and top-down for a negative one (uncompressed
// and bit-field pictures only; an embedded stream has its own order). The pixel data is read
// at the file header's pixel-data offset.
//
// 64-bit pixels are blue, green, red and alpha, each a signed fixed-point number with 13
// fraction bits (8192 is 1.0) in linear light. Each colour is clamped to 0..1, given the sRGB
// transfer function (12.92 v up to v = 0.0031308, 1.055 v^(1/2.4) - 0.055 above) and rounded
// to the nearest of 0..255; alpha is dropped.
//
// Colour profiles: a V5 header whose colour space is an embedded profile ('MBED') gives the
// profile's bytes to the bitmap as they are, and the pixels stay as stored. A linked profile
// ('LINK') names a file, which is never opened: a name inside an untrusted picture must not make
// the program read other files, so such a picture has no profile. sRGB, the Windows colour space
// and calibrated RGB give none either.
//
// OS/2 2.x headers may be 40 bytes long, as Windows ones are: such a picture is taken for an
// OS/2 one when its layout is one that only OS/2 defines (RecogniseShortOs2Header).
//
// Not read: CMYK pictures (compressions 11 to 13, and CMYK JPEG streams), OS/2 bitmap arrays.
// Alpha is dropped, as are pixel density and the colour values of calibrated colour spaces.
//
// Files are read strictly: a file that ends before all of its pixels is refused, never
// padded. Every size is computed in 64 bits and checked before anything is allocated; the
// caller's limits (Bitmap.h) are applied from the header, and again from an embedded stream's
// own header, before any pixel memory is allocated.
#include "formats/BmpReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define QUILLMERE_STREAMED_STORES 1
#else
#define QUILLMERE_STREAMED_STORES 0
#endif

#include "formats/Bitmap.h"
#include "formats/ByteSource.h"
#include "formats/EmbeddedStreams.h"
#include "formats/ModifiedHuffman.h"
#include "system/Errors.h"

namespace {

// ---- Format constants -------------------------------------------------------------------

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kOs2V1HeaderSize = 12;     // BITMAPCOREHEADER
constexpr std::uint32_t kOs2V2MinHeaderSize = 16;  // OS/2 2.x may cut its 64-byte header short
constexpr std::uint32_t kOs2V2MaxHeaderSize = 64;
constexpr std::uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::uint32_t kV2HeaderSize = 52;    // with the three colour masks
constexpr std::uint32_t kV3HeaderSize = 56;    // with the alpha mask as well
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kV5HeaderSize = 124;
constexpr std::uint32_t kMaxHeaderSize = kV5HeaderSize;

enum class Compression : std::uint32_t {
    kNone = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitFields = 3,  // OS/2 2.x: Huffman 1D
    kJpeg = 4,       // OS/2 2.x: RLE24
    kPng = 5,
    kAlphaBitFields = 6,
    // Windows metafiles only: CMYK pixels, uncompressed, RLE8 and RLE4.
    kCmyk = 11,
    kCmykRle8 = 12,
    kCmykRle4 = 13,
};

// Colour spaces of V4 and V5 headers, stored as four characters read as a little-endian number.
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
// Field offsets inside the info header.
constexpr std::size_t kColourSpaceField = 56;     // V4 and V5
constexpr std::size_t kProfileOffsetField = 112;  // V5: from the start of the info header
constexpr std::size_t kProfileSizeField = 116;
// ICC_PROFILE markers carry at most 65519 bytes each, and a profile is at most 255 of them.
constexpr std::uint64_t kMaxProfileBytes = 255 * std::uint64_t{65519};

// 64-bit pixels: fixed-point components with 13 fraction bits.
constexpr int kLinearOne = 1 << 13;

enum class HeaderKind { kOs2V1, kOs2V2, kWindows };

// RLE escapes: a count of 0 followed by one of these, or by the length of an absolute run.
constexpr std::uint8_t kRleEndOfLine = 0;
constexpr std::uint8_t kRleEndOfBitmap = 1;
constexpr std::uint8_t kRleDelta = 2;

// A 16-bit picture without masks is 5-5-5; a 32-bit one is 8-8-8 with an unused byte.
constexpr std::array<std::uint32_t, 3> kDefaultMasks16 = {0x7C00, 0x03E0, 0x001F};
constexpr std::array<std::uint32_t, 3> kDefaultMasks32 = {0xFF0000, 0x00FF00, 0x0000FF};

// Components of up to this many bits are widened through a table of 2^bits entries; wider
// ones (only possible in 32-bit pictures) are computed pixel by pixel.
constexpr int kMaxTableBits = 16;

// ---- Error vocabulary ---------------------------------------------------------------------

enum class Fault {
    kSignature,
    kFileHeaderTruncated,
    kInfoHeaderTruncated,
    kHeaderSize,
    kPlanes,
    kBitDepth,
    kCompression,
    kCmyk,
    kRle8Depth,
    kRle4Depth,
    kRle24Depth,
    kHuffmanDepth,
    kBitFieldsDepth,
    kCompressedTopDown,
    kHuffmanTopDown,
    kWidthNegative,
    kWidthZero,
    kHeightZero,
    kHeightRange,
    kMasksTruncated,
    kMaskNotContiguous,
    kMasksOverlap,
    kMaskOutsidePixel,
    kColourTableTruncated,
    kPixelOffset,
    kPixelDataTruncated,
    kRleRowOverflow,
    kRlePictureOverflow,
    kRleTruncated,
    kHuffmanCode,
    kHuffmanRunPastRow,
    kHuffmanRowEndsEarly,
    kHuffmanTruncated,
    kStreamTruncated,
    kStreamSize,
    kStreamDamaged,
    kStreamEndsEarly,
    kStreamColourSpace,
    kStreamScans,
    kProfileInsideHeaders,
    kProfileOutsideFile,
    kProfileTooLarge,
};

// Each message is a complete sentence without a final full stop; "#" stands for the number
// given with the fault, each "%" for the next of its texts.
const char* FaultText(Fault fault)
{
    switch (fault) {
    case Fault::kSignature: return "Bitmap image is not valid: the file does not start with \"BM\"";
    case Fault::kFileHeaderTruncated:
        return "Bitmap image is not valid: the file ends inside the file header";
    case Fault::kInfoHeaderTruncated:
        return "Bitmap image is not valid: the file ends inside the info header";
    case Fault::kHeaderSize:
        return "Bitmap image is not valid: its info header is # bytes long, a size no version of the format has";
    case Fault::kPlanes:
        return "Bitmap image is not valid: it has # colour planes, where a BMP picture has 1";
    case Fault::kBitDepth:
        return "Bitmap image is not valid: it has # bits per pixel, a depth the format does not define";
    case Fault::kCompression:
        return "Bitmap image is not valid: it names compression method #, which the format does not define";
    case Fault::kCmyk:
        return "Bitmap image holds CMYK pixels (compression method #), which cannot be read";
    case Fault::kRle8Depth:
        return "Bitmap image is not valid: it is RLE8-compressed, which needs 8 bits per pixel, but has #";
    case Fault::kRle4Depth:
        return "Bitmap image is not valid: it is RLE4-compressed, which needs 4 bits per pixel, but has #";
    case Fault::kRle24Depth:
        return "Bitmap image is not valid: it is RLE24-compressed, which needs 24 bits per pixel, but has #";
    case Fault::kHuffmanDepth:
        return "Bitmap image is not valid: it is Huffman-compressed, which needs 1 bit per pixel, but has #";
    case Fault::kBitFieldsDepth:
        return "Bitmap image is not valid: it has colour masks, which need 16 or 32 bits per pixel, but has #";
    case Fault::kCompressedTopDown:
        return "Bitmap image is not valid: it is run-length encoded and stored top-down, which the format does not allow";
    case Fault::kHuffmanTopDown:
        return "Bitmap image is not valid: it is Huffman-compressed and stored top-down, which the format does not allow";
    case Fault::kWidthNegative:
        return "Bitmap image is not valid: its picture has a negative width";
    case Fault::kWidthZero:
        return "Bitmap image is not valid: its picture is 0 pixels wide but not 0 pixels high";
    case Fault::kHeightZero:
        return "Bitmap image is not valid: its picture is 0 pixels high but not 0 pixels wide";
    case Fault::kHeightRange:
        return "Bitmap image is not valid: its picture has a height of -2147483648, which no picture can have";
    case Fault::kMasksTruncated:
        return "Bitmap image is not valid: the file ends inside the colour masks";
    case Fault::kMaskNotContiguous:
        return "Bitmap image is not valid: one of its colour masks is not one run of bits";
    case Fault::kMasksOverlap: return "Bitmap image is not valid: its colour masks overlap";
    case Fault::kMaskOutsidePixel:
        return "Bitmap image is not valid: one of its colour masks has bits outside its 16-bit pixels";
    case Fault::kColourTableTruncated:
        return "Bitmap image is not valid: the file ends inside the colour table";
    case Fault::kPixelOffset:
        return "Bitmap image is not valid: its pixel data would start inside its headers or its colour table";
    case Fault::kPixelDataTruncated:
        return "Bitmap image is not valid: the pixel data is shorter than the header states";
    case Fault::kRleRowOverflow:
        return "Bitmap image is not valid: the run-length encoded data writes past the end of a row";
    case Fault::kRlePictureOverflow:
        return "Bitmap image is not valid: the run-length encoded data writes past the end of the picture";
    case Fault::kRleTruncated:
        return "Bitmap image is not valid: the file ends inside the run-length encoded data";
    case Fault::kHuffmanCode:
        return "Bitmap image is not valid: the Huffman-coded data holds a code that is not in the code table";
    case Fault::kHuffmanRunPastRow:
        return "Bitmap image is not valid: the Huffman-coded data writes past the end of a row";
    case Fault::kHuffmanRowEndsEarly:
        return "Bitmap image is not valid: the Huffman-coded data ends a row before its last pixel";
    case Fault::kHuffmanTruncated:
        return "Bitmap image is not valid: the file ends inside the Huffman-coded data";
    case Fault::kStreamTruncated:
        return "Bitmap image is not valid: the file ends inside the embedded % stream";
    case Fault::kStreamSize:
        return "Bitmap image is not valid: its embedded % picture is % pixels, but its header states %";
    case Fault::kStreamDamaged:
        return "Bitmap image is not valid: its embedded % picture is damaged (%)";
    case Fault::kStreamEndsEarly:
        return "Bitmap image is not valid: its embedded % stream ends before its picture does";
    case Fault::kStreamColourSpace:
        return "Bitmap image holds an embedded JPEG picture in % colour, which cannot be read";
    case Fault::kStreamScans:
        return "Bitmap image is not valid: its embedded JPEG picture has more than # scans";
    case Fault::kProfileInsideHeaders:
        return "Bitmap image is not valid: its colour profile would start inside its headers";
    case Fault::kProfileOutsideFile:
        return "Bitmap image is not valid: its colour profile lies outside the file";
    case Fault::kProfileTooLarge:
        return "Bitmap image holds a colour profile of # bytes, more than a JPEG file can hold";
    }
    return "Bitmap image is not valid";
}

[[noreturn]] void Fail(Fault fault, std::int64_t number = 0,
                       std::initializer_list<std::string> texts = {})
{
    std::string message = FaultText(fault);
    if (const std::size_t mark = message.find('#'); mark != std::string::npos)
        message.replace(mark, 1, std::to_string(number));
    std::size_t from = 0;
    for (const std::string& text : texts) {
        const std::size_t mark = message.find('%', from);
        if (mark == std::string::npos)
            break;
        message.replace(mark, 1, text);
        from = mark + text.size();
    }
    throw EInvalidGraphic(message);
}

[[noreturn]] void Fail(Fault fault, std::initializer_list<std::string> texts)
{
    Fail(fault, 0, texts);
}

// ---- Little-endian fields -----------------------------------------------------------------

std::uint16_t U16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::int32_t I32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(U32(p));
}

// ---- Decoded headers ----------------------------------------------------------------------

struct Header {
    HeaderKind kind = HeaderKind::kWindows;
    std::uint32_t headerSize = 0;
    std::uint32_t pixelOffset = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative: top-down
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t coloursUsed = 0;
    std::uint32_t colourSpace = 0;    // V4 and V5 only
    std::uint32_t profileOffset = 0;  // V5 only, from the start of the info header
    std::uint32_t profileSize = 0;
    bool masksInHeader = false;
    std::array<std::uint32_t, 3> masks{};  // red, green, blue
};

// What the validation makes of a header: how the rows are to be read.
enum class Coding { kUncompressed, kRle8, kRle4, kRle24, kBitFields, kHuffman, kJpeg, kPng };

struct Layout {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitCount = 0;
    Coding coding = Coding::kUncompressed;
};

// One colour component of a 16- or 32-bit pixel.
struct Component {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    std::vector<std::uint8_t> table;  // widened values, when bits <= kMaxTableBits

    void Set(std::uint32_t componentMask)
    {
        mask = componentMask;
        shift = mask ? std::countr_zero(mask) : 0;
        bits = std::popcount(mask);
        table.clear();
        if (bits == 0 || bits > kMaxTableBits)
            return;
        const std::uint32_t max = (1u << bits) - 1;
        table.resize(std::size_t{max} + 1);
        for (std::uint32_t v = 0; v <= max; ++v)
            table[v] = Widen(v, max);
    }

    // An n-bit value widens to round(v * 255 / (2^n - 1)), halves rounded up.
    static std::uint8_t Widen(std::uint64_t v, std::uint64_t max)
    {
        return static_cast<std::uint8_t>((v * 510 + max) / (2 * max));
    }

    std::uint8_t operator()(std::uint32_t pixel) const
    {
        if (bits == 0)
            return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        if (!table.empty())
            return table[v];
        return Widen(v, (std::uint64_t{1} << bits) - 1);
    }
};

// 8-bit pictures of at least this many pixels are decoded through a table of pixel pairs
// (PaletteRow8Pairs): filling its 65536 entries costs about as much as the pairs save on a
// picture of this size, so smaller ones look up each pixel on its own. The rows of such a
// picture (768 KiB and more) are also larger than a processor's second-level cache.
constexpr std::uint64_t kPairTableMinPixels = std::uint64_t{1} << 18;
constexpr std::size_t kPaletteEntries = 256;
constexpr std::size_t kPairEntries = kPaletteEntries * kPaletteEntries;

// Everything a row function needs besides its rows.
struct PixelFormat {
    // Palette entries as blue | green << 8 | red << 16; indexes past the file's table are black.
    std::array<std::uint32_t, kPaletteEntries> palette{};
    // For 8-bit rows of large pictures: the two pixels of every pair of indexes, first | second
    // << 8, as palette[first] | palette[second] << 24: blue, green, red of the first pixel, of
    // the second, then two zero bytes.
    std::unique_ptr<std::uint64_t[]> pairs;
    Component red, green, blue;
};

// ---- Row functions: one per pixel layout, chosen once before the row loop ------------------

using RowFunction = void (*)(const std::uint8_t* src, std::uint8_t* dst, int width,
                             const PixelFormat& format);

// Palette entries are copied as whole words in memory order: blue, green, red, 0.
static_assert(std::endian::native == std::endian::little);

inline void PutPixel(std::uint8_t* dst, std::uint32_t bgr)
{
    dst[0] = static_cast<std::uint8_t>(bgr);
    dst[1] = static_cast<std::uint8_t>(bgr >> 8);
    dst[2] = static_cast<std::uint8_t>(bgr >> 16);
}

// Palette rows of 1, 2 and 4 bits: every pixel but the last is stored as four bytes (the
// fourth is overwritten by the next pixel), which is quicker than three single bytes.
template <int kBits>
void PaletteRow(const std::uint8_t* src, std::uint8_t* dst, int width, const PixelFormat& format)
{
    constexpr int kPerByte = 8 / kBits;
    constexpr unsigned kIndexMask = (1u << kBits) - 1;
    auto index = [src](int x) -> unsigned {
        const int shift = 8 - kBits * (x % kPerByte + 1);
        return (src[x / kPerByte] >> shift) & kIndexMask;
    };
    const int last = width - 1;
    for (int x = 0; x < last; ++x)
        std::memcpy(dst + 3 * x, &format.palette[index(x)], 4);
    PutPixel(dst + 3 * last, format.palette[index(last)]);
}

// 8-bit palette rows, the common case: four pixels are joined into twelve bytes and stored
// with two writes.
void PaletteRow8(const std::uint8_t* src, std::uint8_t* dst, int width, const PixelFormat& format)
{
    const std::uint32_t* palette = format.palette.data();
    int x = 0;
    for (; x + 4 <= width; x += 4, dst += 12) {
        const std::uint64_t a = palette[src[x]];
        const std::uint64_t b = palette[src[x + 1]];
        const std::uint64_t c = palette[src[x + 2]];
        const std::uint32_t d = palette[src[x + 3]];
        const std::uint64_t low = a | b << 24 | c << 48;
        const std::uint32_t high = static_cast<std::uint32_t>(c >> 16) | d << 8;
        std::memcpy(dst, &low, 8);
        std::memcpy(dst + 8, &high, 4);
    }
    for (; x < width; ++x, dst += 3)
        PutPixel(dst, palette[src[x]]);
}

// Stores of eight bytes that go to memory past the caches, where the processor has them (SSE2
// on x86-64; elsewhere ordinary stores). The rows of large pictures do not fit in the cache, and
// an ordinary store into a line that is not cached first reads the line from memory, which
// costs as much as the store itself. The destination must be 8-byte aligned, and the row
// function calls EndStreamedStores after its last one, so that they are seen before anything
// the thread writes afterwards (the picture is handed to other threads).
inline void StreamWord(std::uint8_t* dst, std::uint64_t word)
{
#if QUILLMERE_STREAMED_STORES
    _mm_stream_si64(reinterpret_cast<long long*>(dst), static_cast<long long>(word));
#else
    std::memcpy(dst, &word, sizeof word);
#endif
}

inline void EndStreamedStores()
{
#if QUILLMERE_STREAMED_STORES
    _mm_sfence();
#endif
}

// 8-bit palette rows of large pictures (at least kPairTableMinPixels). One look-up per pixel,
// and the work of joining 4-byte entries into 3-byte pixels, limit the plain row, so two indexes
// are looked up at once in the pair table (PixelFormat::pairs): eight pixels are four look-ups
// joined into three 8-byte words, written with streamed stores. The table has 512 KiB, more than
// the first-level cache, but the second-level cache gives its entries quicker than twice as many
// single look-ups are joined.
void PaletteRow8Pairs(const std::uint8_t* src, std::uint8_t* dst, int width,
                      const PixelFormat& format)
{
    constexpr int kBlock = 8;
    constexpr std::uintptr_t kWordBytes = 8;
    // Pixels up to the first 8-byte boundary go one by one: at most seven, since a pixel has 3
    // bytes.
    int x = 0;
    while (x < width && reinterpret_cast<std::uintptr_t>(dst + 3 * x) % kWordBytes != 0)
        ++x;
    PaletteRow8(src, dst, x, format);

    const std::uint64_t* pairs = format.pairs.get();
    auto pair = [&](int at) {
        std::uint16_t index;  // first | second << 8, read as one little-endian word
        std::memcpy(&index, src + at, sizeof index);
        return pairs[index];
    };
    for (; x + kBlock <= width; x += kBlock) {
        const std::uint64_t a = pair(x);
        const std::uint64_t b = pair(x + 2);
        const std::uint64_t c = pair(x + 4);
        const std::uint64_t d = pair(x + 6);
        // Pairs a, b, c and d take six bytes each: a | b << 48 fills bytes 0 to 7, and so on.
        std::uint8_t* out = dst + 3 * x;
        StreamWord(out, a | b << 48);
        StreamWord(out + 8, b >> 16 | c << 32);
        StreamWord(out + 16, c >> 32 | d << 16);
    }
    EndStreamedStores();
    PaletteRow8(src + x, dst + 3 * x, width - x, format);  // the last pixels, fewer than a block
}

// The pair table of an 8-bit picture, filled from its palette; false when its memory cannot be
// had, and the rows are then decoded one pixel at a time.
bool FillPairTable(PixelFormat& format)
{
    format.pairs.reset(new (std::nothrow) std::uint64_t[kPairEntries]);
    if (!format.pairs)
        return false;
    for (std::size_t second = 0; second < kPaletteEntries; ++second) {
        const std::uint64_t high = std::uint64_t{format.palette[second]} << 24;
        std::uint64_t* entries = format.pairs.get() + second * kPaletteEntries;
        for (std::size_t first = 0; first < kPaletteEntries; ++first)
            entries[first] = format.palette[first] | high;
    }
    return true;
}

void MaskRow16(const std::uint8_t* src, std::uint8_t* dst, int width, const PixelFormat& format)
{
    for (int x = 0; x < width; ++x, src += 2, dst += 3) {
        const std::uint32_t pixel = U16(src);
        dst[0] = format.blue(pixel);
        dst[1] = format.green(pixel);
        dst[2] = format.red(pixel);
    }
}

void MaskRow32(const std::uint8_t* src, std::uint8_t* dst, int width, const PixelFormat& format)
{
    for (int x = 0; x < width; ++x, src += 4, dst += 3) {
        const std::uint32_t pixel = U32(src);
        dst[0] = format.blue(pixel);
        dst[1] = format.green(pixel);
        dst[2] = format.red(pixel);
    }
}

// 32-bit pixels with the usual masks: blue, green, red, and a byte that is dropped.
void Row32(const std::uint8_t* src, std::uint8_t* dst, int width, const PixelFormat&)
{
    for (int x = 0; x < width; ++x, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

// 64-bit pixels: a table of the 8-bit sRGB value of every fixed-point level from 0 to 1.
const std::array<std::uint8_t, kLinearOne + 1>& LinearToSrgb()
{
    static const auto table = [] {
        std::array<std::uint8_t, kLinearOne + 1> levels{};
        for (int i = 0; i <= kLinearOne; ++i) {
            const double linear = double(i) / kLinearOne;
            const double encoded =
                linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
            levels[std::size_t(i)] =
                static_cast<std::uint8_t>(std::lround(std::clamp(encoded, 0.0, 1.0) * 255));
        }
        return levels;
    }();
    return table;
}

void Row64(const std::uint8_t* src, std::uint8_t* dst, int width, const PixelFormat&)
{
    const auto& srgb = LinearToSrgb();
    for (int x = 0; x < width; ++x, src += 8, dst += 3)
        for (int c = 0; c < 3; ++c) {
            const int value = static_cast<std::int16_t>(U16(src + 2 * c));
            dst[c] = srgb[std::size_t(std::clamp(value, 0, kLinearOne))];
        }
}

// ---- Phases -------------------------------------------------------------------------------

// Signature and file header; returns false for a source of zero bytes (an empty picture).
bool ReadFileHeader(ByteSource& source, Header& header)
{
    std::uint8_t bytes[kFileHeaderSize];
    const std::size_t got = source.Read(bytes, sizeof bytes);
    if (got == 0)
        return false;
    if (bytes[0] != 'B' || (got >= 2 && bytes[1] != 'M'))
        Fail(Fault::kSignature);
    if (got < sizeof bytes)
        Fail(Fault::kFileHeaderTruncated);
    // The file size (bytes 2 to 5) and the reserved words are often wrong and never needed.
    header.pixelOffset = U32(bytes + 10);
    return true;
}

HeaderKind KindOfHeader(std::uint32_t size)
{
    switch (size) {
    case kOs2V1HeaderSize: return HeaderKind::kOs2V1;
    case kInfoHeaderSize:
    case kV2HeaderSize:
    case kV3HeaderSize:
    case kV4HeaderSize:
    case kV5HeaderSize: return HeaderKind::kWindows;
    default: break;
    }
    if (size >= kOs2V2MinHeaderSize && size <= kOs2V2MaxHeaderSize)
        return HeaderKind::kOs2V2;
    Fail(Fault::kHeaderSize, size);
}

void ReadInfoHeader(ByteSource& source, Header& header)
{
    std::array<std::uint8_t, kMaxHeaderSize> bytes{};
    if (source.Read(bytes.data(), 4) != 4)
        Fail(Fault::kInfoHeaderTruncated);
    header.headerSize = U32(bytes.data());
    header.kind = KindOfHeader(header.headerSize);
    if (source.Read(bytes.data() + 4, header.headerSize - 4) != header.headerSize - 4)
        Fail(Fault::kInfoHeaderTruncated);

    const std::uint8_t* p = bytes.data();
    if (header.kind == HeaderKind::kOs2V1) {
        // OS/2 1.x sizes are unsigned 16-bit; its pictures are always bottom-up.
        header.width = U16(p + 4);
        header.height = U16(p + 6);
        header.planes = U16(p + 8);
        header.bitCount = U16(p + 10);
        return;
    }
    // Fields past a short OS/2 2.x header count as 0; the array is zero beyond what was read.
    header.width = I32(p + 4);
    header.height = I32(p + 8);
    header.planes = U16(p + 12);
    header.bitCount = U16(p + 14);
    header.compression = U32(p + 16);
    header.imageSize = U32(p + 20);
    header.coloursUsed = U32(p + 32);
    if (header.kind == HeaderKind::kWindows && header.headerSize >= kV2HeaderSize) {
        header.masksInHeader = true;
        header.masks = {U32(p + 40), U32(p + 44), U32(p + 48)};
    }
    if (header.kind == HeaderKind::kWindows && header.headerSize >= kV4HeaderSize)
        header.colourSpace = U32(p + kColourSpaceField);
    if (header.kind == HeaderKind::kWindows && header.headerSize >= kV5HeaderSize) {
        header.profileOffset = U32(p + kProfileOffsetField);
        header.profileSize = U32(p + kProfileSizeField);
    }
}

// OS/2 2.x pictures may have a header of 40 bytes, like Windows ones. Two of their layouts no
// Windows picture has: Huffman 1D (compression 3) at 1 bit per pixel, where Windows bit fields
// need 16 or 32, and RLE24 (compression 4) at 24 bits per pixel, where a Windows picture holds a
// JPEG stream, which starts with the marker FF D8 (and whose header gives 0 bits per pixel).
void RecogniseShortOs2Header(ByteSource& source, Header& header)
{
    if (header.kind != HeaderKind::kWindows || header.headerSize != kInfoHeaderSize)
        return;
    const auto compression = static_cast<Compression>(header.compression);
    if (compression == Compression::kBitFields && header.bitCount == 1) {
        header.kind = HeaderKind::kOs2V2;
    } else if (compression == Compression::kJpeg && header.bitCount == 24) {
        std::uint8_t start[2] = {};
        if (source.ReadAt(header.pixelOffset, start, sizeof start) != sizeof start ||
            start[0] != 0xFF || start[1] != 0xD8)
            header.kind = HeaderKind::kOs2V2;
    }
}

Coding ValidateCompression(const Header& header)
{
    const int depth = header.bitCount;
    const bool os2 = header.kind != HeaderKind::kWindows;
    switch (static_cast<Compression>(header.compression)) {
    case Compression::kNone: return Coding::kUncompressed;
    case Compression::kRle8:
        if (depth != 8)
            Fail(Fault::kRle8Depth, depth);
        return Coding::kRle8;
    case Compression::kRle4:
        if (depth != 4)
            Fail(Fault::kRle4Depth, depth);
        return Coding::kRle4;
    case Compression::kBitFields:
    case Compression::kAlphaBitFields:
        if (os2) {
            if (header.compression != static_cast<std::uint32_t>(Compression::kBitFields))
                break;  // OS/2 defines no compression 6
            if (depth != 1)
                Fail(Fault::kHuffmanDepth, depth);
            return Coding::kHuffman;
        }
        if (depth != 16 && depth != 32)
            Fail(Fault::kBitFieldsDepth, depth);
        return Coding::kBitFields;
    case Compression::kJpeg:
        if (!os2)
            return Coding::kJpeg;
        if (depth != 24)
            Fail(Fault::kRle24Depth, depth);
        return Coding::kRle24;
    case Compression::kPng:
        if (!os2)
            return Coding::kPng;
        break;
    case Compression::kCmyk:
    case Compression::kCmykRle8:
    case Compression::kCmykRle4:
        if (!os2)
            Fail(Fault::kCmyk, header.compression);
        break;
    }
    Fail(Fault::kCompression, header.compression);
}

Layout Validate(const Header& header)
{
    if (header.planes != 1)
        Fail(Fault::kPlanes, header.planes);
    // An embedded JPEG or PNG picture has a depth of its own: such files give 0 bits per pixel,
    // so the compression says what they are before the depth is looked at.
    const bool embedded = header.kind == HeaderKind::kWindows &&
                          (header.compression == static_cast<std::uint32_t>(Compression::kJpeg) ||
                           header.compression == static_cast<std::uint32_t>(Compression::kPng));
    if (!embedded) {
        switch (header.bitCount) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32: break;
        case 64:
            if (header.kind == HeaderKind::kWindows)
                break;
            [[fallthrough]];
        default: Fail(Fault::kBitDepth, header.bitCount);
        }
    }
    if (header.kind == HeaderKind::kOs2V1 && header.bitCount > 8 && header.bitCount != 24)
        Fail(Fault::kBitDepth, header.bitCount);

    Layout layout;
    layout.bitCount = embedded ? 0 : header.bitCount;
    layout.coding = ValidateCompression(header);
    const bool runLength = layout.coding == Coding::kRle8 || layout.coding == Coding::kRle4 ||
                           layout.coding == Coding::kRle24;
    if (header.height < 0 && runLength)
        Fail(Fault::kCompressedTopDown);
    if (header.height < 0 && layout.coding == Coding::kHuffman)
        Fail(Fault::kHuffmanTopDown);
    if (header.width < 0)
        Fail(Fault::kWidthNegative);
    if (header.width == 0 && header.height != 0)
        Fail(Fault::kWidthZero);
    if (header.height == 0 && header.width != 0)
        Fail(Fault::kHeightZero);
    const std::int64_t height = header.height < 0 ? -header.height : header.height;
    if (height > std::numeric_limits<int>::max())
        Fail(Fault::kHeightRange);  // only -2^31 gets here
    layout.width = static_cast<int>(header.width);
    layout.height = static_cast<int>(height);
    layout.topDown = header.height < 0 && !embedded;
    return layout;
}

// A mask must be one run of set bits that lies within the pixel.
void CheckMasks(const std::array<std::uint32_t, 3>& masks, int bitCount)
{
    for (const std::uint32_t mask : masks) {
        if (mask == 0)
            continue;  // the component is 0 throughout
        const std::uint32_t run = mask >> std::countr_zero(mask);
        if ((run & (run + 1)) != 0)
            Fail(Fault::kMaskNotContiguous);
        if (bitCount == 16 && (mask >> 16) != 0)
            Fail(Fault::kMaskOutsidePixel);
    }
    if ((masks[0] & masks[1]) | (masks[0] & masks[2]) | (masks[1] & masks[2]))
        Fail(Fault::kMasksOverlap);
}

// The masks of a bit-field picture (after a 40-byte header, or from a longer one) or the
// defaults of a 16- or 32-bit picture; chooses the row function for those depths.
RowFunction ReadMasks(ByteSource& source, const Header& header, const Layout& layout,
                      PixelFormat& format)
{
    std::array<std::uint32_t, 3> masks = layout.bitCount == 16 ? kDefaultMasks16 : kDefaultMasks32;
    if (layout.coding == Coding::kBitFields) {
        if (header.masksInHeader) {
            masks = header.masks;
        } else {
            const bool alpha =
                header.compression == static_cast<std::uint32_t>(Compression::kAlphaBitFields);
            std::uint8_t bytes[16];
            const std::size_t size = alpha ? 16 : 12;
            if (source.Read(bytes, size) != size)
                Fail(Fault::kMasksTruncated);
            masks = {U32(bytes), U32(bytes + 4), U32(bytes + 8)};  // the alpha mask is unused
        }
        CheckMasks(masks, layout.bitCount);
    }
    if (layout.bitCount == 32 && masks == kDefaultMasks32)
        return Row32;
    format.red.Set(masks[0]);
    format.green.Set(masks[1]);
    format.blue.Set(masks[2]);
    return layout.bitCount == 16 ? MaskRow16 : MaskRow32;
}

void ReadColourTable(ByteSource& source, const Header& header, const Layout& layout,
                     PixelFormat& format)
{
    const bool indexed = layout.bitCount >= 1 && layout.bitCount <= 8;
    const std::uint64_t depthEntries = indexed ? std::uint64_t{1} << layout.bitCount : 0;
    const std::uint64_t entrySize = header.kind == HeaderKind::kOs2V1 ? 3 : 4;
    std::uint64_t entries = header.coloursUsed != 0 ? header.coloursUsed : depthEntries;
    if (header.kind == HeaderKind::kOs2V1) {
        // No count field: the table is full size, unless the pixel data starts before its end.
        const std::uint64_t tableStart = source.Position();
        if (header.pixelOffset >= tableStart)
            entries = std::min(entries, (header.pixelOffset - tableStart) / entrySize);
    }

    // Entries past what the depth can index are read and ignored.
    const std::size_t kept = static_cast<std::size_t>(std::min(entries, depthEntries));
    std::array<std::uint8_t, kPaletteEntries * 4> bytes;
    if (source.Read(bytes.data(), kept * entrySize) != kept * entrySize)
        Fail(Fault::kColourTableTruncated);
    for (std::size_t i = 0; i < kept; ++i) {
        const std::uint8_t* entry = bytes.data() + i * entrySize;
        format.palette[i] = entry[0] | entry[1] << 8 | entry[2] << 16;
    }
    const std::uint64_t rest = (entries - kept) * entrySize;
    if (source.Skip(rest) != rest)
        Fail(Fault::kColourTableTruncated);
}

// Moves to the pixel-data offset; false when the file ends first.
bool SeekPixelData(ByteSource& source, const Header& header)
{
    const std::uint64_t position = source.Position();
    if (header.pixelOffset < position)
        Fail(Fault::kPixelOffset);
    const std::uint64_t gap = header.pixelOffset - position;
    return source.Skip(gap) == gap;
}

// Rows of uncompressed pictures are padded to a multiple of four bytes. width * bitCount stays
// below 2^37, so this cannot overflow.
std::uint64_t FileRowBytes(const Layout& layout)
{
    return (std::uint64_t(layout.width) * layout.bitCount + 31) / 32 * 4;
}

// A truncated file is refused before its pixel memory is allocated.
void CheckPixelDataSize(const ByteSource& source, const Layout& layout)
{
    const std::uint64_t position = source.Position();
    const std::uint64_t available = source.Size() > position ? source.Size() - position : 0;
    if (available / FileRowBytes(layout) < std::uint64_t(layout.height))
        Fail(Fault::kPixelDataTruncated);
}

// Rows that a row function converts are read a batch at a time into one buffer of about this
// size: twice the file source's read-ahead, so that it reads them straight from the file without
// copying them through its own buffer (ByteSource.h), and small enough to stay in the
// processor's cache until the rows are converted.
constexpr std::uint64_t kRowBatchBytes = 2 * ByteSource::kReadAheadBytes;
// The system copies a file's bytes quickest when source and destination lie at the same place
// within a cache line: on some processors (AMD EPYC among them) up to twice as quick as at other
// places. Each batch is therefore read to an address with the file position's remainder modulo
// the line.
constexpr std::uint64_t kCacheLineBytes = 64;

// The bitmap's row that holds the file's row fileRow.
std::uint8_t* BitmapRowOf(const Layout& layout, TBitmap& bitmap, int fileRow)
{
    return bitmap.ScanLine(layout.topDown ? fileRow : layout.height - 1 - fileRow);
}

// 24-bit rows, which already have the bitmap's layout, straight into it: every row at once, so
// that the source may split the reading between threads.
void ReadRowsInPlaceInParallel(ByteSource& source, const Layout& layout, std::size_t padding,
                               const ReadLimits& limits, TBitmap& bitmap)
{
    std::vector<std::uint8_t*> all;
    try {
        all.resize(static_cast<std::size_t>(layout.height));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("There is not enough memory to read a row of the picture");
    }
    for (int fileRow = 0; fileRow < layout.height; ++fileRow)
        all[static_cast<std::size_t>(fileRow)] = BitmapRowOf(layout, bitmap, fileRow);
    if (source.ReadRowsInParallel(all.data(), all.size(), bitmap.RowBytes(), padding,
                                  limits.readThreads, limits.readLender) != all.size())
        Fail(Fault::kPixelDataTruncated);
}

// 24-bit rows straight into the bitmap, in file order, a batch of rows a call.
void ReadRowsInPlace(ByteSource& source, const Layout& layout, const ReadLimits& limits,
                     TBitmap& bitmap)
{
    const std::size_t pixelBytes = bitmap.RowBytes();
    const std::size_t padding = static_cast<std::size_t>(FileRowBytes(layout)) - pixelBytes;
    if (limits.readThreads > 1 || limits.readLender != nullptr) {
        ReadRowsInPlaceInParallel(source, layout, padding, limits, bitmap);
        return;
    }
    std::array<std::uint8_t*, 1024> rows;
    for (int first = 0; first < layout.height;) {
        const int count = std::min<int>(rows.size(), layout.height - first);
        for (int i = 0; i < count; ++i)
            rows[std::size_t(i)] = BitmapRowOf(layout, bitmap, first + i);
        if (source.ReadRows(rows.data(), std::size_t(count), pixelBytes, padding) !=
            std::size_t(count))
            Fail(Fault::kPixelDataTruncated);
        first += count;
    }
}

// Rows that row converts, read a batch at a time into a buffer of their own.
void ReadConvertedRows(ByteSource& source, const Layout& layout, RowFunction row,
                       const PixelFormat& format, TBitmap& bitmap)
{
    const std::uint64_t fileRowBytes = FileRowBytes(layout);
    const std::uint64_t batchRows = std::clamp<std::uint64_t>(
        kRowBatchBytes / fileRowBytes, 1, static_cast<std::uint64_t>(layout.height));
    std::vector<std::uint8_t> scratch;
    try {
        scratch.resize(static_cast<std::size_t>(batchRows * fileRowBytes + kCacheLineBytes));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("There is not enough memory to read a row of the picture");
    }
    for (int first = 0; first < layout.height;) {
        const int count = static_cast<int>(
            std::min<std::uint64_t>(batchRows, std::uint64_t(layout.height - first)));
        const std::size_t bytes = std::size_t(count) * static_cast<std::size_t>(fileRowBytes);
        const std::uint64_t address = reinterpret_cast<std::uintptr_t>(scratch.data());
        std::uint8_t* batch = scratch.data() + (source.Position() - address) % kCacheLineBytes;
        if (source.Read(batch, bytes) != bytes)
            Fail(Fault::kPixelDataTruncated);
        for (int i = 0; i < count; ++i)
            row(batch + std::size_t(i) * static_cast<std::size_t>(fileRowBytes),
                BitmapRowOf(layout, bitmap, first + i), layout.width, format);
        first += count;
    }
}

// Fills every pixel of the bitmap, which has the picture's size already.
void ReadUncompressedRows(ByteSource& source, const Layout& layout, RowFunction row,
                          const PixelFormat& format, const ReadLimits& limits, TBitmap& bitmap)
{
    if (row)
        ReadConvertedRows(source, layout, row, format, bitmap);
    else
        ReadRowsInPlace(source, layout, limits, bitmap);
}

// Bytes of an RLE stream, read through a small buffer.
class RleStream {
public:
    explicit RleStream(ByteSource& source) : source_(source) {}

    // The next byte; false at the end of the file.
    bool Next(std::uint8_t& byte)
    {
        if (start_ == end_) {
            start_ = 0;
            end_ = source_.Read(buffer_.data(), buffer_.size());
            if (end_ == 0)
                return false;
        }
        byte = buffer_[start_++];
        return true;
    }

    std::uint8_t Must()
    {
        std::uint8_t byte = 0;
        if (!Next(byte))
            Fail(Fault::kRleTruncated);
        return byte;
    }

private:
    ByteSource& source_;
    std::array<std::uint8_t, 4096> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

// Where the runs of an RLE stream go: the next pixel's column and its row, counted from the
// bottom row as the stream stores them. A run may not write past the picture, nor past its row
// as the row is stored uncompressed, padded to four bytes: some writers (ImageMagick among
// them) encode the padding too, so runs into the padding are read and their pixels dropped.
class RleCursor {
public:
    RleCursor(const Layout& layout, TBitmap& bitmap)
        : bitmap_(bitmap), width_(layout.width), height_(layout.height),
          storedWidth_(static_cast<std::int64_t>(FileRowBytes(layout) * 8 / layout.bitCount))
    {}

    // Writes the pixels of a run one by one; pixel(i) gives the run's i-th pixel.
    template <typename PixelOf>
    void Run(std::int64_t count, PixelOf pixel)
    {
        if (y_ >= height_)
            Fail(Fault::kRlePictureOverflow);
        if (x_ + count > storedWidth_)
            Fail(Fault::kRleRowOverflow);
        const std::int64_t visible = std::clamp<std::int64_t>(width_ - x_, 0, count);
        std::uint8_t* dst = bitmap_.ScanLine(static_cast<int>(height_ - 1 - y_)) + 3 * x_;
        for (std::int64_t i = 0; i < visible; ++i, dst += 3)
            PutPixel(dst, pixel(i));
        x_ += count;
    }

    void EndLine()
    {
        x_ = 0;
        ++y_;
    }

    void Move(std::uint8_t dx, std::uint8_t dy)
    {
        x_ += dx;
        y_ += dy;
        if (x_ > storedWidth_)
            Fail(Fault::kRleRowOverflow);
    }

    // Every row is written: a stream may stop here without the end-of-bitmap mark.
    bool Complete() const { return y_ >= height_ || (y_ == height_ - 1 && x_ >= width_); }

private:
    TBitmap& bitmap_;
    const std::int64_t width_;
    const std::int64_t height_;
    const std::int64_t storedWidth_;
    std::int64_t x_ = 0;
    std::int64_t y_ = 0;
};

// An encoded run, its count read and the first byte after it: one index (RLE8), two indexes in
// turn (RLE4), or one pixel, blue, green and red (RLE24).
template <Coding kCoding>
void EncodedRleRun(RleStream& stream, RleCursor& cursor, const PixelFormat& format,
                   std::uint8_t count, std::uint8_t value)
{
    if constexpr (kCoding == Coding::kRle24) {
        const std::uint8_t green = stream.Must();
        const std::uint8_t red = stream.Must();
        const std::uint32_t bgr = value | green << 8 | std::uint32_t{red} << 16;
        cursor.Run(count, [bgr](std::int64_t) { return bgr; });
    } else if constexpr (kCoding == Coding::kRle4) {
        const std::array<std::uint32_t, 2> pair = {format.palette[value >> 4],
                                                   format.palette[value & 0x0F]};
        cursor.Run(count, [&pair](std::int64_t i) { return pair[std::size_t(i % 2)]; });
    } else {
        const std::uint32_t bgr = format.palette[value];
        cursor.Run(count, [bgr](std::int64_t) { return bgr; });
    }
}

// An absolute run of count indexes (or 3-byte pixels), padded to a 16-bit boundary.
template <Coding kCoding>
void AbsoluteRleRun(RleStream& stream, RleCursor& cursor, const PixelFormat& format,
                    std::uint8_t count, std::array<std::uint8_t, 255 * 3>& bytes)
{
    const int size = kCoding == Coding::kRle24  ? 3 * count
                     : kCoding == Coding::kRle4 ? (count + 1) / 2
                                                : count;
    for (int i = 0; i < size; ++i)
        bytes[std::size_t(i)] = stream.Must();
    if (size % 2 != 0)
        stream.Must();
    if constexpr (kCoding == Coding::kRle24) {
        cursor.Run(count, [&bytes](std::int64_t i) {
            const std::uint8_t* pixel = bytes.data() + 3 * i;
            return pixel[0] | pixel[1] << 8 | std::uint32_t{pixel[2]} << 16;
        });
    } else if constexpr (kCoding == Coding::kRle4) {
        cursor.Run(count, [&](std::int64_t i) {
            const std::uint8_t byte = bytes[std::size_t(i / 2)];
            return format.palette[i % 2 == 0 ? byte >> 4 : byte & 0x0F];
        });
    } else {
        cursor.Run(count, [&](std::int64_t i) { return format.palette[bytes[std::size_t(i)]]; });
    }
}

// The stream of one coding, chosen once for the picture: runs, and escapes (a count of 0) that
// end a line or the bitmap or move the cursor.
template <Coding kCoding>
void DecodeRle(RleStream& stream, RleCursor& cursor, const PixelFormat& format)
{
    std::array<std::uint8_t, 255 * 3> absolute{};
    for (;;) {
        std::uint8_t count = 0;
        if (!stream.Next(count)) {
            if (cursor.Complete())
                return;
            Fail(Fault::kRleTruncated);
        }
        const std::uint8_t value = stream.Must();
        if (count != 0) {
            EncodedRleRun<kCoding>(stream, cursor, format, count, value);
            continue;
        }
        switch (value) {
        case kRleEndOfLine: cursor.EndLine(); break;
        case kRleEndOfBitmap: return;
        case kRleDelta: {
            const std::uint8_t dx = stream.Must();
            const std::uint8_t dy = stream.Must();
            cursor.Move(dx, dy);
            break;
        }
        default: AbsoluteRleRun<kCoding>(stream, cursor, format, value, absolute); break;
        }
    }
}

// RLE8, RLE4 and RLE24 pictures. Pixels the stream skips (delta moves, early end of line or of
// the bitmap) stay black.
void ReadRleRows(ByteSource& source, const Layout& layout, const PixelFormat& format,
                 TBitmap& bitmap)
{
    RleStream stream(source);
    RleCursor cursor(layout, bitmap);
    switch (layout.coding) {
    case Coding::kRle4: DecodeRle<Coding::kRle4>(stream, cursor, format); break;
    case Coding::kRle24: DecodeRle<Coding::kRle24>(stream, cursor, format); break;
    default: DecodeRle<Coding::kRle8>(stream, cursor, format); break;
    }
}

// Huffman 1D pictures: rows bottom-up, each pixel's bit an index into the colour table.
void ReadHuffmanRows(ByteSource& source, const Layout& layout, const PixelFormat& format,
                     TBitmap& bitmap)
{
    const HuffmanResult result = DecodeModifiedHuffman(
        source, layout.width, layout.height, [&](int row, const std::uint8_t* bits) {
            std::uint8_t* dst = bitmap.ScanLine(layout.height - 1 - row);
            for (int x = 0; x < layout.width; ++x, dst += 3)
                PutPixel(dst, format.palette[bits[x]]);
        });
    switch (result) {
    case HuffmanResult::kDone: return;
    case HuffmanResult::kCodeNotInTable: Fail(Fault::kHuffmanCode);
    case HuffmanResult::kRunPastRow: Fail(Fault::kHuffmanRunPastRow);
    case HuffmanResult::kRowEndsEarly: Fail(Fault::kHuffmanRowEndsEarly);
    case HuffmanResult::kTruncated: Fail(Fault::kHuffmanTruncated);
    }
}

std::string SizeText(std::int64_t width, std::int64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// An embedded JPEG or PNG stream: the header's image size is its length (0: the rest of the
// file). Its picture must have the header's size; the caller's limits were applied to that size
// already, and beforePixels and the memory check see the stream's own figures.
// The bitmap gets its pixel memory at the stream's size, the decoder's own memory counted as
// well.
void ReadEmbeddedStream(ByteSource& source, const Header& header, const Layout& layout,
                        const ReadLimits& limits, const PixelSizeHook& beforePixels,
                        TBitmap& bitmap)
{
    const bool jpeg = layout.coding == Coding::kJpeg;
    const std::string kind = jpeg ? "JPEG" : "PNG";
    if (!SeekPixelData(source, header))
        Fail(Fault::kStreamTruncated, {kind});
    const std::uint64_t available = source.Size() - source.Position();
    const std::uint64_t size = header.imageSize != 0 ? header.imageSize : available;
    if (size > available)
        Fail(Fault::kStreamTruncated, {kind});

    const PreparePixels prepare = [&](int width, int height,
                                      std::uint64_t decoderBytes) -> TBitmap& {
        if (width != layout.width || height != layout.height)
            Fail(Fault::kStreamSize,
                 {kind, SizeText(width, height), SizeText(layout.width, layout.height)});
        if (beforePixels)
            beforePixels(width, height);
        bitmap = TBitmap(width, height, TBitmap::Fill::kNone,
                         limits.PixelMemoryOf(width, height, decoderBytes));
        return bitmap;
    };
    const StreamResult result =
        jpeg ? DecodeJpegStream(source, size, prepare) : DecodePngStream(source, size, prepare);
    switch (result.kind) {
    case StreamResult::Kind::kDone: return;
    case StreamResult::Kind::kDamaged: Fail(Fault::kStreamDamaged, {kind, result.detail});
    case StreamResult::Kind::kEndsEarly: Fail(Fault::kStreamEndsEarly, {kind});
    case StreamResult::Kind::kColourSpace: Fail(Fault::kStreamColourSpace, {result.detail});
    case StreamResult::Kind::kTooManyScans: Fail(Fault::kStreamScans, kMaxJpegScans);
    }
}

// The embedded colour profile of a V5 header, read where the header says it is, whatever has
// been read before; empty when the picture has none.
std::vector<std::uint8_t> ReadColourProfile(ByteSource& source, const Header& header)
{
    if (header.colourSpace != kProfileEmbedded || header.headerSize < kV5HeaderSize ||
        header.profileSize == 0)
        return {};
    if (header.profileSize > kMaxProfileBytes)
        Fail(Fault::kProfileTooLarge, header.profileSize);
    if (header.profileOffset < header.headerSize)
        Fail(Fault::kProfileInsideHeaders);
    const std::uint64_t offset = std::uint64_t{kFileHeaderSize} + header.profileOffset;
    if (offset + header.profileSize > source.Size())
        Fail(Fault::kProfileOutsideFile);
    std::vector<std::uint8_t> profile;
    try {
        profile.resize(header.profileSize);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("There is not enough memory to read the colour profile of the picture");
    }
    if (source.ReadAt(offset, profile.data(), profile.size()) != profile.size())
        Fail(Fault::kProfileOutsideFile);
    return profile;
}

RowFunction PaletteRowFunction(int bitCount)
{
    switch (bitCount) {
    case 1: return PaletteRow<1>;
    case 2: return PaletteRow<2>;
    case 4: return PaletteRow<4>;
    default: return PaletteRow8;
    }
}

}  // namespace

TBitmap ReadBmp(ByteSource& source, const ReadLimits& limits, const PixelSizeHook& beforePixels)
{
    TBitmap bitmap;
    Header header;
    if (!ReadFileHeader(source, header))
        return bitmap;
    ReadInfoHeader(source, header);
    RecogniseShortOs2Header(source, header);
    const Layout layout = Validate(header);
    // A picture the caller cannot take further is refused before anything is decoded.
    if (limits.checkSize)
        limits.checkSize(layout.width, layout.height);
    const bool embedded = layout.coding == Coding::kJpeg || layout.coding == Coding::kPng;
    if (beforePixels && !embedded)
        beforePixels(layout.width, layout.height);

    PixelFormat format;
    RowFunction row = nullptr;  // none for 24-bit rows, which are read as they are
    if (layout.bitCount == 16 || layout.bitCount == 32)
        row = ReadMasks(source, header, layout, format);
    else if (layout.bitCount == 64)
        row = Row64;
    else if (layout.bitCount >= 1 && layout.bitCount <= 8)
        row = PaletteRowFunction(layout.bitCount);
    ReadColourTable(source, header, layout, format);

    if (layout.width == 0)
        return bitmap;  // 0 x 0: an empty picture
    std::vector<std::uint8_t> profile = ReadColourProfile(source, header);
    const PixelMemory memory = limits.PixelMemoryOf(layout.width, layout.height);
    switch (layout.coding) {
    case Coding::kRle8:
    case Coding::kRle4:
    case Coding::kRle24:
        if (!SeekPixelData(source, header))
            Fail(Fault::kRleTruncated);
        bitmap = TBitmap(layout.width, layout.height, TBitmap::Fill::kBlack, memory);
        ReadRleRows(source, layout, format, bitmap);
        break;
    case Coding::kHuffman:
        if (!SeekPixelData(source, header))
            Fail(Fault::kHuffmanTruncated);
        bitmap = TBitmap(layout.width, layout.height, TBitmap::Fill::kNone, memory);
        ReadHuffmanRows(source, layout, format, bitmap);
        break;
    case Coding::kJpeg:
    case Coding::kPng:
        // Every row of the stream's picture is decoded into the bitmap before it is accepted.
        ReadEmbeddedStream(source, header, layout, limits, beforePixels, bitmap);
        break;
    case Coding::kUncompressed:
    case Coding::kBitFields:
        if (!SeekPixelData(source, header))
            Fail(Fault::kPixelDataTruncated);
        CheckPixelDataSize(source, layout);
        if (row == PaletteRow8 &&
            std::uint64_t(layout.width) * std::uint64_t(layout.height) >= kPairTableMinPixels &&
            FillPairTable(format))
            row = PaletteRow8Pairs;
        bitmap = TBitmap(layout.width, layout.height, TBitmap::Fill::kNone, memory);
        ReadUncompressedRows(source, layout, row, format, limits, bitmap);
        break;
    }
    bitmap.SetColourProfile(std::move(profile));
    return bitmap;
}
