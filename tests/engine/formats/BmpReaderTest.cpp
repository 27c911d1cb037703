// The BMP reader against the fixtures of tests/data/bmp: files written by ImageMagick (or
// rewritten from its files), by netpbm's fax encoder, with streams by cjpeg, Pillow and
// ImageMagick, decode to the pictures they were made from, and every corrupt file is refused
// with the message of its own fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BmpFiles.h"
#include "BmpTestSupport.h"
#include "formats/Bitmap.h"
#include "formats/BmpReader.h"
#include "formats/ByteSource.h"
#include "formats/JPEGImage.h"
#include "formats/ParallelJpeg.h"
#include "system/Errors.h"
#include "system/UsableMemory.h"

namespace {

const std::string kData = QUILLMERE_TEST_DATA "/bmp/";

std::string RowName(const std::string& file)
{
    std::string name;
    for (const char c : file.substr(0, file.rfind('.')))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// The limits a conversion gives the reader: the encoder's, and the memory the process may use.
ReadLimits ConversionLimits()
{
    ReadLimits limits = EncoderReadLimits();
    limits.memoryLimitBytes = UsableMemoryBytes();
    return limits;
}

// Read as the conversion reads it.
TBitmap Load(const std::vector<std::uint8_t>& bytes)
{
    MemorySource source(bytes.data(), bytes.size());
    return ReadBmp(source, ConversionLimits());
}

// ---- good files ----

struct GoodCase {
    const char* file;       // under good/
    const char* reference;  // under reference/, the picture it was made from
};

const GoodCase kGoodCases[] = {
    {"rgb24-w1.bmp", "rgb-w1.ppm"},
    {"rgb24-w2.bmp", "rgb-w2.ppm"},
    {"rgb24-w3.bmp", "rgb-w3.ppm"},
    {"rgb24-w5.bmp", "rgb-w5.ppm"},
    {"rgb24-os2v1.bmp", "rgb-w5.ppm"},
    {"rgb24-v4.bmp", "rgb-w5.ppm"},
    {"rgb24-v5.bmp", "rgb-w5.ppm"},
    {"rgb24-topdown.bmp", "rgb-w5.ppm"},
    {"rgb24-offset-gap.bmp", "rgb-w5.ppm"},
    {"rgb32.bmp", "rgb-w5.ppm"},
    {"rgb32-topdown.bmp", "rgb-w5.ppm"},
    {"rgb32-bitfields.bmp", "rgb-w5.ppm"},
    {"rgb32-alphabitfields.bmp", "rgb-w5.ppm"},
    {"rgb32-bitfields-v5.bmp", "rgb-w5.ppm"},
    {"rgb32-10-10-10.bmp", "ten-bit.ppm"},
    {"rgb16-555-v5.bmp", "levels555.ppm"},
    {"rgb16-555-nomasks.bmp", "levels555.ppm"},
    {"rgb16-565-v5.bmp", "levels565.ppm"},
    {"rgb16-565-bitfields.bmp", "levels565.ppm"},
    {"rgb16-565-v2-52.bmp", "levels565.ppm"},
    {"rgb16-565-v3-56.bmp", "levels565.ppm"},
    {"rgb16-565-topdown.bmp", "levels565.ppm"},
    {"rgb16-565-zero-blue-mask.bmp", "levels565-no-blue.ppm"},
    {"rgb16-4444-v5.bmp", "levels444.ppm"},
    {"pal1-w1.bmp", "two-w1.ppm"},
    {"pal1-w2.bmp", "two-w2.ppm"},
    {"pal1-w3.bmp", "two-w3.ppm"},
    {"pal1-w5.bmp", "two-w5.ppm"},
    {"pal1-os2v1.bmp", "two-w5.ppm"},
    {"pal1-v5.bmp", "two-w5.ppm"},
    {"pal1-topdown.bmp", "two-w5.ppm"},
    {"pal1-extra-entries.bmp", "two-w5.ppm"},
    {"pal2.bmp", "four.ppm"},
    {"pal4.bmp", "sixteen.ppm"},
    {"pal4-os2v1.bmp", "sixteen.ppm"},
    {"pal4-rle4.bmp", "sixteen.ppm"},
    {"pal8.bmp", "many.ppm"},
    {"pal8-os2v1.bmp", "many.ppm"},
    {"pal8-os2v2-16.bmp", "many.ppm"},
    {"pal8-os2v2-64.bmp", "many.ppm"},
    {"pal8-v4.bmp", "many.ppm"},
    {"pal8-v5.bmp", "many.ppm"},
    {"pal8-topdown.bmp", "many.ppm"},
    {"pal8-rle8.bmp", "many.ppm"},
    {"pal8-rle8-skips.bmp", "rle8-skips.ppm"},
    {"pal8-short-table.bmp", "many-short-table.ppm"},
    // colour profiles: the pixels as stored
    {"rgb24-v5-profile.bmp", "rgb-w5.ppm"},
    {"rgb24-v5-profile-before-pixels.bmp", "rgb-w5.ppm"},
    {"rgb24-v5-linked-profile.bmp", "rgb-w5.ppm"},
    {"pal8-v5-profile.bmp", "many.ppm"},
    // 64 bits per pixel: references computed by the fixture script in floating point
    {"rgb64.bmp", "rgb64.ppm"},
    {"rgb64-topdown.bmp", "rgb64.ppm"},
    // OS/2 2.x RLE24
    {"rgb24-rle24.bmp", "runs.ppm"},
    {"rgb24-rle24-skips.bmp", "rle24-skips.ppm"},
    {"rgb24-rle24-header-40.bmp", "runs.ppm"},
    // OS/2 2.x Huffman 1D, written by pbmtog3: ends of line, byte and word alignment
    {"pal1-huffman.bmp", "huffman-small.ppm"},
    {"pal1-huffman-align8.bmp", "huffman-small.ppm"},
    {"pal1-huffman-align16.bmp", "huffman-small.ppm"},
    {"pal1-huffman-header-40.bmp", "huffman-small.ppm"},
    // embedded JPEG streams by cjpeg: references by djpeg
    {"jpeg-colour.bmp", "jpeg-colour.ppm"},
    {"jpeg-colour-v5-size-0.bmp", "jpeg-colour.ppm"},
    {"jpeg-colour-depth-24.bmp", "jpeg-colour.ppm"},
    {"jpeg-grey.bmp", "jpeg-grey.ppm"},
    {"jpeg-progressive.bmp", "jpeg-progressive.ppm"},
    // embedded PNG streams by Pillow and ImageMagick
    {"png-rgb.bmp", "photo.ppm"},
    {"png-rgba.bmp", "photo.ppm"},
    {"png-interlaced.bmp", "photo.ppm"},
    {"png-palette.bmp", "many.ppm"},
    {"png-palette-transparent.bmp", "many.ppm"},
    {"png-grey.bmp", "photo-grey.ppm"},
    {"png-grey-alpha.bmp", "photo-grey.ppm"},
    {"png-grey-1bit.bmp", "bw.ppm"},
    {"png-rgb16.bmp", "png-rgb16.ppm"},
};

void PrintTo(const GoodCase& c, std::ostream* os)
{
    *os << c.file;
}

class BmpGoodFile : public ::testing::TestWithParam<GoodCase> {};

TEST_P(BmpGoodFile, DecodesToItsSourcePicture)
{
    const TBitmap bitmap = Load(ReadFile(kData + "good/" + GetParam().file));
    EXPECT_TRUE(SamePixels(bitmap, ReadPpm(kData + "reference/" + GetParam().reference)));
}

INSTANTIATE_TEST_SUITE_P(Bmp, BmpGoodFile, ::testing::ValuesIn(kGoodCases),
                         [](const auto& info) { return RowName(info.param.file); });

// A binary PBM ("P4"), 1 bits in ink, 0 bits in paper.
RgbPicture ReadPbm(const std::string& path, std::array<std::uint8_t, 3> paper,
                   std::array<std::uint8_t, 3> ink)
{
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    std::string text(bytes.begin(),
                     bytes.begin() + std::min<std::ptrdiff_t>(32, std::ptrdiff_t(bytes.size())));
    RgbPicture picture;
    int consumed = 0;
    EXPECT_EQ(std::sscanf(text.c_str(), "P4 %d %d%n", &picture.width, &picture.height, &consumed),
              2)
        << path;
    const std::size_t rowBytes = (std::size_t(picture.width) + 7) / 8;
    const std::uint8_t* bits = bytes.data() + consumed + 1;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const bool set =
                (bits[std::size_t(y) * rowBytes + std::size_t(x) / 8] >> (7 - x % 8)) & 1;
            const auto& colour = set ? ink : paper;
            picture.rgb.insert(picture.rgb.end(), colour.begin(), colour.end());
        }
    return picture;
}

TEST(BmpHuffman, EveryRunLengthOfBothColoursDecodes)
{
    // pbmtog3's code of rows 5300 pixels wide: every terminating code of both colours, every
    // make-up code, runs of several make-up codes, rows that start black.
    const TBitmap bitmap = Load(ReadFile(kData + "good/pal1-huffman-runs.bmp"));
    EXPECT_TRUE(SamePixels(
        bitmap, ReadPbm(kData + "reference/huffman-runs.pbm", {250, 248, 235}, {20, 30, 110})));
}

TEST(BmpProfile, EmbeddedProfileIsKeptAsStoredAndLinkedOneIsNeverRead)
{
    const std::vector<std::uint8_t> srgb = ReadFile(kData + "reference/srgb.icc");
    const std::vector<std::uint8_t> large = ReadFile(kData + "reference/large.icc");
    ASSERT_FALSE(srgb.empty());
    EXPECT_EQ(Load(ReadFile(kData + "good/rgb24-v5-profile.bmp")).ColourProfile(), srgb);
    EXPECT_EQ(Load(ReadFile(kData + "good/pal8-v5-profile.bmp")).ColourProfile(), srgb);
    EXPECT_EQ(Load(ReadFile(kData + "good/rgb24-v5-profile-before-pixels.bmp")).ColourProfile(),
              large);
    // Its colour space names a file (/etc/passwd): no profile.
    EXPECT_TRUE(Load(ReadFile(kData + "good/rgb24-v5-linked-profile.bmp")).ColourProfile().empty());
    // sRGB and calibrated colour spaces.
    EXPECT_TRUE(Load(ReadFile(kData + "good/rgb24-v5.bmp")).ColourProfile().empty());
    EXPECT_TRUE(Load(ReadFile(kData + "good/pal8-v4.bmp")).ColourProfile().empty());
}

TEST(BmpLoad, SizeHookIsToldOnceBeforeThePixelsWhateverTheLayout)
{
    // For an embedded stream, once its own header has been read; what the hook throws stops
    // the load there.
    for (const char* file : {"rgb24-rle24.bmp", "pal1-huffman.bmp", "rgb64.bmp",
                             "jpeg-progressive.bmp", "png-interlaced.bmp"}) {
        const std::vector<std::uint8_t> bytes = ReadFile(kData + "good/" + file);
        std::vector<std::pair<int, int>> told;
        MemorySource source(bytes.data(), bytes.size());
        const TBitmap bitmap = ReadBmp(source, ConversionLimits(), [&](int width, int height) {
            told.emplace_back(width, height);
        });
        EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{bitmap.Width(), bitmap.Height()}}))
            << file;

        struct Stop {};
        MemorySource again(bytes.data(), bytes.size());
        EXPECT_THROW(ReadBmp(again, {}, [](int, int) { throw Stop{}; }), Stop) << file;
    }
}

TEST(BmpLoad, FileReadAgreesWithMemoryReadForEveryNewLayout)
{
    // The file reader's positioned reads (profiles) and buffered reads (streams) give what the
    // same bytes in memory give.
    test_support::TempDir dir;
    for (const char* file : {"rgb24-v5-profile.bmp", "rgb24-v5-profile-before-pixels.bmp",
                             "rgb64.bmp", "rgb24-rle24.bmp", "pal1-huffman-runs.bmp",
                             "jpeg-progressive.bmp", "png-interlaced.bmp"}) {
        const std::vector<std::uint8_t> bytes = ReadFile(kData + "good/" + file);
        FileSource source(kData + "good/" + file);
        const TBitmap fromFile = ReadBmp(source, ConversionLimits());
        const TBitmap fromMemory = Load(bytes);
        EXPECT_TRUE(SamePixels(fromFile, PictureOf(fromMemory))) << file;
        EXPECT_EQ(fromFile.ColourProfile(), fromMemory.ColourProfile()) << file;
    }
}

TEST(BmpEmpty, ZeroBytesAndZeroSizeGiveAnEmptyPicture)
{
    for (const char* file : {"zero-bytes.bmp", "empty-0x0.bmp"}) {
        const TBitmap bitmap = Load(ReadFile(kData + "good/" + file));
        EXPECT_TRUE(bitmap.Empty()) << file;
        EXPECT_EQ(bitmap.Width(), 0) << file;
        EXPECT_EQ(bitmap.Height(), 0) << file;
    }
}

// ---- corrupt files ----

struct BadCase {
    const char* file;  // under bad/
    const char* message;
};

const BadCase kBadCases[] = {
    {"not-bm.bmp", "Bitmap image is not valid: the file does not start with \"BM\""},
    {"truncated-file-header.bmp",
     "Bitmap image is not valid: the file ends inside the file header"},
    {"truncated-info-header.bmp",
     "Bitmap image is not valid: the file ends inside the info header"},
    {"truncated-colour-table.bmp",
     "Bitmap image is not valid: the file ends inside the colour table"},
    {"truncated-masks.bmp", "Bitmap image is not valid: the file ends inside the colour masks"},
    {"truncated-pixels.bmp",
     "Bitmap image is not valid: the pixel data is shorter than the header states"},
    {"header-size-100.bmp",
     "Bitmap image is not valid: its info header is 100 bytes long, a size no version of the format has"},
    {"planes-2.bmp",
     "Bitmap image is not valid: it has 2 colour planes, where a BMP picture has 1"},
    {"depth-7.bmp",
     "Bitmap image is not valid: it has 7 bits per pixel, a depth the format does not define"},
    {"compression-9.bmp",
     "Bitmap image is not valid: it names compression method 9, which the format does not define"},
    {"rle8-depth-4.bmp",
     "Bitmap image is not valid: it is RLE8-compressed, which needs 8 bits per pixel, but has 4"},
    {"rle8-topdown.bmp",
     "Bitmap image is not valid: it is run-length encoded and stored top-down, which the format does not allow"},
    {"width-0.bmp",
     "Bitmap image is not valid: its picture is 0 pixels wide but not 0 pixels high"},
    {"height-0.bmp",
     "Bitmap image is not valid: its picture is 0 pixels high but not 0 pixels wide"},
    {"width-negative.bmp", "Bitmap image is not valid: its picture has a negative width"},
    {"height-min.bmp",
     "Bitmap image is not valid: its picture has a height of -2147483648, which no picture can have"},
    {"mask-not-contiguous.bmp",
     "Bitmap image is not valid: one of its colour masks is not one run of bits"},
    {"masks-overlap.bmp", "Bitmap image is not valid: its colour masks overlap"},
    {"masks-overlap-green-blue.bmp", "Bitmap image is not valid: its colour masks overlap"},
    {"mask-outside-pixel.bmp",
     "Bitmap image is not valid: one of its colour masks has bits outside its 16-bit pixels"},
    {"rle8-past-row.bmp",
     "Bitmap image is not valid: the run-length encoded data writes past the end of a row"},
    {"rle8-absolute-past-row.bmp",
     "Bitmap image is not valid: the run-length encoded data writes past the end of a row"},
    {"rle4-past-row.bmp",
     "Bitmap image is not valid: the run-length encoded data writes past the end of a row"},
    {"rle8-past-picture.bmp",
     "Bitmap image is not valid: the run-length encoded data writes past the end of the picture"},
    {"rle8-delta-past-row.bmp",
     "Bitmap image is not valid: the run-length encoded data writes past the end of a row"},
    {"rle4-delta-past-row.bmp",
     "Bitmap image is not valid: the run-length encoded data writes past the end of a row"},
    {"rle8-delta-past-picture.bmp",
     "Bitmap image is not valid: the run-length encoded data writes past the end of the picture"},
    {"rle4-delta-past-picture.bmp",
     "Bitmap image is not valid: the run-length encoded data writes past the end of the picture"},
    {"rle8-truncated.bmp",
     "Bitmap image is not valid: the file ends inside the run-length encoded data"},
    {"pixel-offset-inside-header.bmp",
     "Bitmap image is not valid: its pixel data would start inside its headers or its colour table"},
    {"cmyk-compression-11.bmp",
     "Bitmap image holds CMYK pixels (compression method 11), which cannot be read"},
    // colour profiles
    {"profile-outside-file.bmp",
     "Bitmap image is not valid: its colour profile lies outside the file"},
    {"profile-inside-headers.bmp",
     "Bitmap image is not valid: its colour profile would start inside its headers"},
    {"profile-too-large.bmp",
     "Bitmap image holds a colour profile of 16707346 bytes, more than a JPEG file can hold"},
    // 64 bits per pixel
    {"rgb64-os2.bmp",
     "Bitmap image is not valid: it has 64 bits per pixel, a depth the format does not define"},
    {"rgb64-truncated.bmp",
     "Bitmap image is not valid: the pixel data is shorter than the header states"},
    // RLE24
    {"rle24-past-row.bmp",
     "Bitmap image is not valid: the run-length encoded data writes past the end of a row"},
    {"rle24-absolute-past-row.bmp",
     "Bitmap image is not valid: the run-length encoded data writes past the end of a row"},
    {"rle24-past-picture.bmp",
     "Bitmap image is not valid: the run-length encoded data writes past the end of the picture"},
    {"rle24-truncated.bmp",
     "Bitmap image is not valid: the file ends inside the run-length encoded data"},
    {"rle24-topdown.bmp",
     "Bitmap image is not valid: it is run-length encoded and stored top-down, which the format does not allow"},
    {"rle24-depth-8.bmp",
     "Bitmap image is not valid: it is RLE24-compressed, which needs 24 bits per pixel, but has 8"},
    // Huffman 1D
    {"huffman-code-not-in-table.bmp",
     "Bitmap image is not valid: the Huffman-coded data holds a code that is not in the code table"},
    {"huffman-past-row.bmp",
     "Bitmap image is not valid: the Huffman-coded data writes past the end of a row"},
    {"huffman-row-ends-early.bmp",
     "Bitmap image is not valid: the Huffman-coded data ends a row before its last pixel"},
    {"huffman-truncated.bmp",
     "Bitmap image is not valid: the file ends inside the Huffman-coded data"},
    {"huffman-topdown.bmp",
     "Bitmap image is not valid: it is Huffman-compressed and stored top-down, which the format does not allow"},
    {"huffman-depth-8.bmp",
     "Bitmap image is not valid: it is Huffman-compressed, which needs 1 bit per pixel, but has 8"},
    // embedded JPEG
    {"jpeg-no-image.bmp",
     "Bitmap image is not valid: its embedded JPEG picture is damaged (JPEG datastream contains no image)"},
    {"jpeg-ends-early.bmp",
     "Bitmap image is not valid: its embedded JPEG stream ends before its picture does"},
    {"jpeg-file-ends-inside-stream.bmp",
     "Bitmap image is not valid: the file ends inside the embedded JPEG stream"},
    {"jpeg-size-differs.bmp",
     "Bitmap image is not valid: its embedded JPEG picture is 33 x 21 pixels, but its header states 33 x 20"},
    {"jpeg-cmyk.bmp",
     "Bitmap image holds an embedded JPEG picture in CMYK colour, which cannot be read"},
    {"jpeg-corrupt-data.bmp",
     "Bitmap image is not valid: its embedded JPEG picture is damaged (Corrupt JPEG data: premature end of data segment)"},
    // embedded PNG
    {"png-signature-only.bmp",
     "Bitmap image is not valid: its embedded PNG stream ends before its picture does"},
    {"png-ends-early.bmp",
     "Bitmap image is not valid: its embedded PNG stream ends before its picture does"},
    {"png-file-ends-inside-stream.bmp",
     "Bitmap image is not valid: the file ends inside the embedded PNG stream"},
    {"png-size-differs.bmp",
     "Bitmap image is not valid: its embedded PNG picture is 33 x 21 pixels, but its header states 32 x 21"},
    {"png-bad-crc.bmp",
     "Bitmap image is not valid: its embedded PNG picture is damaged (IHDR: CRC error)"},
    {"png-os2.bmp",
     "Bitmap image is not valid: it names compression method 5, which the format does not define"},
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.file;
}

class BmpBadFile : public ::testing::TestWithParam<BadCase> {};

TEST_P(BmpBadFile, IsRefusedWithItsOwnMessage)
{
    const std::vector<std::uint8_t> bytes = ReadFile(kData + "bad/" + GetParam().file);
    ASSERT_FALSE(bytes.empty()) << GetParam().file;
    try {
        Load(bytes);
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Bmp, BmpBadFile, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return RowName(info.param.file); });

// An RLE8 picture whose stream holds only the end-of-bitmap mark: a few bytes that stand for
// a black picture of any size.
std::vector<std::uint8_t> EmptyRle8(int width, int height)
{
    constexpr std::size_t kCompressionField = 30;
    std::vector<std::uint8_t> bytes = test_support::BmpHeaders(width, height, 8, 1);
    bytes[kCompressionField] = 1;
    test_support::PutLE(bytes, 0, 4);  // the one palette entry
    bytes.insert(bytes.end(), {0, 1});
    return bytes;
}

TEST(BmpLimits, PictureTheJpegFormatCannotHoldIsRefusedFromItsHeader)
{
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"too-large.bmp, 2^31 - 1 square", ReadFile(kData + "bad/too-large.bmp")},
        {"RLE8 65535 x 65535", EmptyRle8(65535, 65535)},
        {"RLE8 65501 x 1", EmptyRle8(65501, 1)},
        {"RLE8 1 x 65501", EmptyRle8(1, 65501)},
        {"24-bit 65501 x 1",
         test_support::Bmp24(65501, 1,
                             [](int, int, std::uint8_t* bgr) { bgr[0] = bgr[1] = bgr[2] = 9; })},
    };
    for (const auto& c : cases) {
        try {
            Load(c.bytes);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.Code(), 41) << c.name;
            EXPECT_STREQ(e.what(), "JPEG error #41") << c.name;
        }
    }
    // The largest size the format holds is read.
    EXPECT_EQ(Load(EmptyRle8(65500, 1)).Width(), 65500);
}

// The encoder's buffers for a picture 65500 wide in progressive colour, worked out by hand:
// 4094 MCUs of 16 x 16 across, each of six blocks of 128 bytes, for every MCU row of the
// picture, and one MCU row of samples, 4094 * 16 * 16 * 3 * 2 bytes.
std::uint64_t BuffersFor65500Across(std::uint64_t height)
{
    return 4094ull * 6 * 128 * ((height + 15) / 16) + 6288384ull;
}

TEST(BmpLimits, PictureWhoseEncodingWouldNotFitIsRefusedBeforeDecoding)
{
    EXPECT_EQ(LargestEncoderBufferBytes(65500, 65500), 12878610432ull);
    EXPECT_EQ(LargestEncoderBufferBytes(65500, 1000), BuffersFor65500Across(1000));
    // The tallest picture 65500 wide whose pixels alone fit the memory the process may use;
    // with the encoder's buffers it does not fit. A machine with more memory than every such
    // picture needs (25.7 GB) cannot show it.
    const std::uint64_t usable = UsableMemoryBytes();
    constexpr int kWidth = 65500;
    const std::uint64_t height =
        std::min<std::uint64_t>(usable / (3 * std::uint64_t(kWidth)), kWidth);
    const std::uint64_t needed = 3 * kWidth * height + BuffersFor65500Across(height);
    if (height == 0 || needed <= usable)
        GTEST_SKIP() << "every picture a JPEG file can hold fits in " << usable << " bytes";
    EXPECT_THROW(Load(EmptyRle8(kWidth, int(height))), EOutOfMemory);
}

TEST(BmpBadFile, EveryTruncationOfAGoodFileIsRefused)
{
    // Cut anywhere, a file is refused, never padded; only a compressed stream cut after its
    // last pixel (losing just end marks) still holds the whole picture.
    for (const char* file :
         {"pal8-rle8.bmp", "pal4-rle4.bmp", "rgb16-565-bitfields.bmp", "pal8-os2v1.bmp",
          "rgb24-v5-profile.bmp", "rgb64.bmp", "rgb24-rle24.bmp", "pal1-huffman.bmp",
          "jpeg-colour-v5-size-0.bmp", "png-rgb.bmp"}) {
        const std::vector<std::uint8_t> whole = ReadFile(kData + "good/" + file);
        const RgbPicture expected = PictureOf(Load(whole));
        for (std::size_t size = 1; size < whole.size(); ++size) {
            const std::vector<std::uint8_t> cut(whole.begin(),
                                                whole.begin() + std::ptrdiff_t(size));
            try {
                EXPECT_TRUE(SamePixels(Load(cut), expected))
                    << file << " cut to " << size << " bytes";
            } catch (const EInvalidGraphic&) {
            }
        }
    }
}

TEST(BmpPalette8, LargePicturesOfEveryWidthDecodeEachIndexToItsEntry)
{
    // Large pictures (these have half a million pixels each) are decoded two indexes at a time,
    // in blocks of eight pixels, and read in batches of rows: widths of 1 to 9 pixels, rows that
    // start at every byte of an 8-byte word, both row orders, a table of 200 entries (indexes
    // past it are black), from a file and from memory.
    constexpr int kPixels = 1 << 19;
    constexpr int kEntries = 200;
    constexpr std::size_t kHeightField = 22;
    using Bgr = std::array<std::uint8_t, 3>;
    auto entry = [](int i) {
        return Bgr{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 3)};
    };
    auto index = [](int x, int y) { return std::uint8_t(x * 7 + y * 13 + (x * y >> 3)); };
    const struct {
        int width;
        bool topDown;
    } cases[] = {{1, false}, {2, false}, {3, true},  {4, false}, {5, false},    {6, false},
                 {7, true},  {8, false}, {9, false}, {17, true}, {1021, false}, {1920, true}};
    test_support::TempDir dir;
    for (const auto& c : cases) {
        const int height = (kPixels + c.width - 1) / c.width;
        std::vector<std::uint8_t> bytes = test_support::BmpHeaders(c.width, height, 8, kEntries);
        if (c.topDown)  // a negative height, little-endian
            for (std::size_t i = 0; i < 4; ++i)
                bytes[kHeightField + i] =
                    std::uint8_t(static_cast<std::uint32_t>(-height) >> (8 * i));
        for (int i = 0; i < kEntries; ++i) {
            const auto bgr = entry(i);
            bytes.insert(bytes.end(), {bgr[0], bgr[1], bgr[2], 0});
        }
        RgbPicture expected{c.width, height, {}};
        const int padding = (4 - c.width % 4) % 4;
        for (int row = 0; row < height; ++row) {
            const int y = c.topDown ? row : height - 1 - row;
            for (int x = 0; x < c.width; ++x)
                bytes.push_back(index(x, y));
            bytes.insert(bytes.end(), std::size_t(padding), 0xEE);
        }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const int i = index(x, y);
                const Bgr bgr = i < kEntries ? entry(i) : Bgr{};
                expected.rgb.insert(expected.rgb.end(), {bgr[2], bgr[1], bgr[0]});
            }
        const std::string name = "w" + std::to_string(c.width) + (c.topDown ? "-topdown" : "");
        // Without the encoder's limits: the narrow pictures are more than 65500 pixels high.
        MemorySource memory(bytes.data(), bytes.size());
        const TBitmap fromMemory = ReadBmp(memory);
        EXPECT_TRUE(SamePixels(fromMemory, expected)) << name << " from memory";
        test_support::WriteFile(dir / (name + ".bmp"), bytes);
        FileSource file((dir / (name + ".bmp")).string());
        const TBitmap fromFile = ReadBmp(file);
        EXPECT_TRUE(SamePixels(fromFile, expected)) << name << " from a file";
    }
}

// Lends `threads` threads, started for each Share; notes how many it was asked for.
class StartingLender : public ThreadLender {
public:
    explicit StartingLender(unsigned threads) : threads_(threads) {}
    unsigned Threads() const override { return threads_; }
    unsigned FreeThreads() const override { return threads_; }
    void Share(unsigned most, const std::function<bool()>& takeOne) override
    {
        asked += most;
        std::vector<std::thread> lent;
        for (unsigned i = 0; i < std::min(most, threads_); ++i)
            lent.emplace_back([&] {
                while (takeOne()) {
                }
            });
        while (takeOne()) {
        }
        for (std::thread& thread : lent)
            thread.join();
    }
    unsigned asked = 0;

private:
    const unsigned threads_;
};

// A picture whose rows take 64 MiB or more is read on several threads where the limits allow
// them, threads of the reader's own or lent ones, each reading its own part of the file: the
// same pixels as on one, with row padding, in both row orders, and a file that ends inside a
// row fails as on one thread.
TEST(Bmp24, ALargePictureReadOnSeveralThreadsIsReadAsOnOne)
{
    constexpr int kHeight = 4700;
    constexpr std::size_t kHeightField = 22;
    const struct {
        const char* name;
        int width;
        bool topDown;
        std::size_t cut;  // bytes cut off the end of the file
    } cases[] = {
        {"padded rows, bottom-up", 4801, false, 0},
        {"rows without padding, top-down", 4800, true, 0},
        {"the file ends inside a row", 4801, false, 7000},
    };
    test_support::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t rowBytes = static_cast<std::size_t>(c.width) * 3;
        const std::size_t padding = (4 - rowBytes % 4) % 4;
        ASSERT_GE((rowBytes + padding) * kHeight, ByteSource::kParallelReadBytes);
        std::vector<std::uint8_t> bytes = test_support::BmpHeaders(c.width, kHeight, 24, 0);
        if (c.topDown)  // a negative height, little-endian
            for (std::size_t i = 0; i < 4; ++i)
                bytes[kHeightField + i] =
                    std::uint8_t(static_cast<std::uint32_t>(-kHeight) >> (8 * i));
        const auto value = [](std::size_t x, int y) {
            return std::uint8_t(x * 7 + y * 13 + x / 251);
        };
        for (int row = 0; row < kHeight; ++row) {
            const int y = c.topDown ? row : kHeight - 1 - row;
            for (std::size_t x = 0; x < rowBytes; ++x)
                bytes.push_back(value(x, y));
            bytes.insert(bytes.end(), padding, 0xEE);
        }
        bytes.resize(bytes.size() - c.cut);
        const std::string path = (dir / "large.bmp").string();
        test_support::WriteFile(path, bytes);
        bytes = {};
        std::vector<std::string> outcomes;
        StartingLender lender(3);
        for (const unsigned threads : {1u, 4u, 0u}) {
            ReadLimits limits;
            limits.readThreads = std::max(threads, 1u);
            limits.readLender = threads == 0 ? &lender : nullptr;
            FileSource file(path);
            try {
                const TBitmap bitmap = ReadBmp(file, limits);
                bool same = true;
                for (int y = 0; y < kHeight && same; ++y)
                    for (std::size_t x = 0; x < rowBytes && same; ++x)
                        same = bitmap.ScanLine(y)[x] == value(x, y);
                outcomes.push_back(same ? "read" : "read wrong");
            } catch (const std::exception& e) {
                outcomes.push_back(e.what());
            }
        }
        EXPECT_EQ(outcomes[1], outcomes[0]);
        EXPECT_EQ(outcomes[2], outcomes[0]);
        if (c.cut == 0) {
            EXPECT_EQ(lender.asked, 3u) << "the lender's threads were not asked for";
        }
        if (c.cut == 0) {
            EXPECT_EQ(outcomes[0], "read");
        } else {
            EXPECT_NE(outcomes[0], "read");
            EXPECT_NE(outcomes[0], "read wrong");
        }
    }
}

// The source itself, asked for more rows than the file holds (the reader checks the file's
// size first): every way of reading gives the rows that are whole, and the part after them.
TEST(FileSourceRows, OnSeveralThreadsTheRowsThatAreWholeAsOnOne)
{
    constexpr std::size_t kRowBytes = 30001, kSkip = 3, kRows = 2300, kHalfRow = 15000;
    static_assert((kRowBytes + kSkip) * kRows >= ByteSource::kParallelReadBytes);
    std::vector<std::uint8_t> bytes(7, 0x55);  // read first: the read-ahead buffer is filled
    for (std::size_t r = 0; r < kRows; ++r)
        for (std::size_t x = 0; x < kRowBytes + kSkip; ++x)
            bytes.push_back(std::uint8_t(r * 5 + x * 3));
    bytes.insert(bytes.end(), kHalfRow, 0xAB);
    test_support::TempDir dir;
    const std::string path = (dir / "rows").string();
    test_support::WriteFile(path, bytes);
    StartingLender lender(3);
    std::vector<std::vector<std::uint8_t>> reference;
    for (const unsigned threads : {1u, 4u, 0u}) {
        SCOPED_TRACE(threads == 0 ? "lent threads" : std::to_string(threads) + " threads");
        std::vector<std::vector<std::uint8_t>> rows(kRows + 1,
                                                    std::vector<std::uint8_t>(kRowBytes));
        std::vector<std::uint8_t*> pointers;
        for (auto& row : rows)
            pointers.push_back(row.data());
        FileSource file(path);
        std::uint8_t head[7];
        ASSERT_EQ(file.Read(head, sizeof head), sizeof head);
        const std::size_t got =
            file.ReadRowsInParallel(pointers.data(), pointers.size(), kRowBytes, kSkip,
                                    std::max(threads, 1u), threads == 0 ? &lender : nullptr);
        EXPECT_EQ(got, kRows);
        rows.resize(got);
        if (threads == 1)
            reference = rows;
        EXPECT_TRUE(rows == reference) << "rows differ from those read on one thread";
        EXPECT_EQ(rows.back()[kRowBytes - 1], std::uint8_t((kRows - 1) * 5 + (kRowBytes - 1) * 3));
    }
    EXPECT_EQ(lender.asked, 3u);
}

// ---- the bitmap itself ----

TEST(BitmapSetSize, MakesABlackPictureOfTheSize)
{
    TBitmap bitmap;
    bitmap.SetSize(7, 2);
    ASSERT_EQ(bitmap.Width(), 7);
    ASSERT_EQ(bitmap.Height(), 2);
    EXPECT_EQ(bitmap.RowBytes(), 21u);
    EXPECT_EQ(bitmap.ScanLine(1) - bitmap.ScanLine(0), 21);
    for (int y = 0; y < 2; ++y)
        for (std::size_t i = 0; i < bitmap.RowBytes(); ++i)
            EXPECT_EQ(bitmap.ScanLine(y)[i], 0);
    bitmap.SetSize(0, 0);
    EXPECT_TRUE(bitmap.Empty());
}

// The rows and the bytes needed beside them must fit in the limit together; no limit refuses
// nothing that the system gives.
TEST(BitmapMemoryCheck, RowsAndBesideBytesMustFitTheLimitTogether)
{
    const struct {
        const char* name;
        PixelMemory memory;
        bool fits;
    } cases[] = {
        {"no limit", {}, true},
        {"no limit, bytes beside", {.besideBytes = 1u << 20}, true},
        {"rows exactly the limit", {.limitBytes = 300}, true},
        {"rows and beside exactly the limit", {.limitBytes = 400, .besideBytes = 100}, true},
        {"one byte beside too many", {.limitBytes = 300, .besideBytes = 1}, false},
        {"rows above the limit", {.limitBytes = 299}, false},
        {"beside beyond 64 bits", {.limitBytes = 1000, .besideBytes = UINT64_MAX}, false},
    };
    for (const auto& c : cases) {
        try {
            const TBitmap bitmap(10, 10, TBitmap::Fill::kNone, c.memory);
            EXPECT_TRUE(c.fits) << c.name;
            EXPECT_EQ(bitmap.Width(), 10) << c.name;
        } catch (const EOutOfMemory& e) {
            EXPECT_FALSE(c.fits) << c.name;
            EXPECT_STREQ(e.what(), "Not enough memory to read a picture of 10 x 10 pixels")
                << c.name;
        }
    }
}

TEST(BitmapSetSize, RefusesMoreThanPhysicalMemory)
{
    TBitmap bitmap;
    EXPECT_THROW(bitmap.SetSize(2147483647, 2147483647, {.limitBytes = UsableMemoryBytes()}),
                 EOutOfMemory);
    EXPECT_TRUE(bitmap.Empty());
}

}  // namespace
