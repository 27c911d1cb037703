// The BMP reader against the fixtures of tests/data/bmp: files written by ImageMagick (or
// rewritten from its files) decode to the pictures they were made from, and every corrupt file
// is refused with the message of its own fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "BmpTestSupport.h"
#include "Errors.h"
#include "graphics/Bitmap.h"
#include "graphics/ByteSource.h"
#include "graphics/JPEGImage.h"
#include "UsableMemory.h"
#include "BmpFiles.h"

namespace {

const std::string kData = QUILLMERE_TEST_DATA "/bmp/";

std::string RowName(const std::string& file)
{
    std::string name;
    for (const char c : file.substr(0, file.rfind('.')))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

TBitmap Load(const std::vector<std::uint8_t>& bytes)
{
    MemorySource source(bytes.data(), bytes.size());
    TBitmap bitmap;
    bitmap.LoadFromSource(source);
    return bitmap;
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
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.file; }

class BmpGoodFile : public ::testing::TestWithParam<GoodCase> {};

TEST_P(BmpGoodFile, DecodesToItsSourcePicture)
{
    const TBitmap bitmap = Load(ReadFile(kData + "good/" + GetParam().file));
    EXPECT_TRUE(SamePixels(bitmap, ReadPpm(kData + "reference/" + GetParam().reference)));
}

INSTANTIATE_TEST_SUITE_P(Bmp, BmpGoodFile, ::testing::ValuesIn(kGoodCases),
                         [](const auto& info) { return RowName(info.param.file); });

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
    {"truncated-file-header.bmp", "Bitmap image is not valid: the file ends inside the file header"},
    {"truncated-info-header.bmp", "Bitmap image is not valid: the file ends inside the info header"},
    {"truncated-colour-table.bmp", "Bitmap image is not valid: the file ends inside the colour table"},
    {"truncated-masks.bmp", "Bitmap image is not valid: the file ends inside the colour masks"},
    {"truncated-pixels.bmp", "Bitmap image is not valid: the pixel data is shorter than the header states"},
    {"header-size-100.bmp", "Bitmap image is not valid: its info header is 100 bytes long, a size no version of the format has"},
    {"planes-2.bmp", "Bitmap image is not valid: it has 2 colour planes, where a BMP picture has 1"},
    {"depth-7.bmp", "Bitmap image is not valid: it has 7 bits per pixel, a depth the format does not define"},
    {"compression-9.bmp", "Bitmap image is not valid: it names compression method 9, which the format does not define"},
    {"embedded-jpeg.bmp", "Bitmap image holds an embedded JPEG picture, which cannot be read"},
    {"embedded-jpeg-depth-0.bmp", "Bitmap image holds an embedded JPEG picture, which cannot be read"},
    {"embedded-png.bmp", "Bitmap image holds an embedded PNG picture, which cannot be read"},
    {"embedded-png-depth-0.bmp", "Bitmap image holds an embedded PNG picture, which cannot be read"},
    {"os2v2-huffman.bmp", "Bitmap image is an OS/2 picture with Huffman compression, which cannot be read"},
    {"os2v2-rle24.bmp", "Bitmap image is an OS/2 picture with 24-bit run-length encoding, which cannot be read"},
    {"rle8-depth-4.bmp", "Bitmap image is not valid: it is RLE8-compressed, which needs 8 bits per pixel, but has 4"},
    {"rle8-topdown.bmp", "Bitmap image is not valid: it is run-length encoded and stored top-down, which the format does not allow"},
    {"width-0.bmp", "Bitmap image is not valid: its picture is 0 pixels wide but not 0 pixels high"},
    {"height-0.bmp", "Bitmap image is not valid: its picture is 0 pixels high but not 0 pixels wide"},
    {"width-negative.bmp", "Bitmap image is not valid: its picture has a negative width"},
    {"height-min.bmp", "Bitmap image is not valid: its picture has a height of -2147483648, which no picture can have"},
    {"mask-not-contiguous.bmp", "Bitmap image is not valid: one of its colour masks is not one run of bits"},
    {"masks-overlap.bmp", "Bitmap image is not valid: its colour masks overlap"},
    {"mask-outside-pixel.bmp", "Bitmap image is not valid: one of its colour masks has bits outside its 16-bit pixels"},
    {"rle8-past-row.bmp", "Bitmap image is not valid: the run-length encoded data writes past the end of a row"},
    {"rle8-absolute-past-row.bmp", "Bitmap image is not valid: the run-length encoded data writes past the end of a row"},
    {"rle4-past-row.bmp", "Bitmap image is not valid: the run-length encoded data writes past the end of a row"},
    {"rle8-past-picture.bmp", "Bitmap image is not valid: the run-length encoded data writes past the end of the picture"},
    {"rle8-truncated.bmp", "Bitmap image is not valid: the file ends inside the run-length encoded data"},
    {"pixel-offset-inside-header.bmp", "Bitmap image is not valid: its pixel data would start inside its headers or its colour table"},
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.file; }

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
        {"24-bit 65501 x 1", test_support::Bmp24(65501, 1, [](int, int, std::uint8_t* bgr) { bgr[0] = bgr[1] = bgr[2] = 9; })},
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

TEST(BmpLimits, PictureWhoseEncodingWouldNotFitIsRefusedBeforeDecoding)
{
    // The tallest picture 65500 wide whose pixels alone fit the memory the process may use;
    // with the encoder's buffers it does not fit.
    const std::uint64_t usable = UsableMemoryBytes();
    constexpr int kWidth = 65500;
    const std::uint64_t height = std::min<std::uint64_t>(usable / (3 * std::uint64_t(kWidth)), kWidth);
    const std::uint64_t needed = 3 * kWidth * height + LargestEncoderBufferBytes(kWidth, int(height));
    if (height == 0 || needed <= usable)
        GTEST_SKIP() << "every picture a JPEG file can hold fits in " << usable << " bytes";
    EXPECT_THROW(Load(EmptyRle8(kWidth, int(height))), EOutOfMemory);
}

TEST(BmpBadFile, EveryTruncationOfAGoodFileIsRefused)
{
    // Cut anywhere, a file is refused, never padded; only an RLE stream cut after its last
    // pixel (losing just end marks) still holds the whole picture.
    for (const char* file : {"pal8-rle8.bmp", "pal4-rle4.bmp", "rgb16-565-bitfields.bmp", "pal8-os2v1.bmp"}) {
        const std::vector<std::uint8_t> whole = ReadFile(kData + "good/" + file);
        const RgbPicture expected = PictureOf(Load(whole));
        for (std::size_t size = 1; size < whole.size(); ++size) {
            const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(size));
            try {
                EXPECT_TRUE(SamePixels(Load(cut), expected)) << file << " cut to " << size << " bytes";
            } catch (const EInvalidGraphic&) {
            }
        }
    }
}

TEST(BmpLoad, FailedLoadKeepsThePreviousPicture)
{
    TBitmap bitmap = Load(ReadFile(kData + "good/rgb24-w5.bmp"));
    const std::vector<std::uint8_t> bad = ReadFile(kData + "bad/truncated-pixels.bmp");
    MemorySource source(bad.data(), bad.size());
    EXPECT_THROW(bitmap.LoadFromSource(source), EInvalidGraphic);
    EXPECT_TRUE(SamePixels(bitmap, ReadPpm(kData + "reference/rgb-w5.ppm")));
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

TEST(BitmapSetSize, RefusesMoreThanPhysicalMemory)
{
    TBitmap bitmap;
    EXPECT_THROW(bitmap.SetSize(2147483647, 2147483647), EOutOfMemory);
    EXPECT_TRUE(bitmap.Empty());
}

}  // namespace
