// The JPEG image object: its streams are byte for byte what cjpeg writes for the same pixels
// with the program's fixed settings; their markers, tables and scans; its failures; the
// compressed data it hands back.
#include "formats/JPEGImage.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <cstdlib>
#include <fstream>

#include "EncoderTestSupport.h"

using namespace encoder_test;

namespace {

struct Settings {
    int quality = 100;
    bool greyscale = false;
    bool progressive = false;
    bool smoothing = false;
};

Bytes Encode(std::shared_ptr<const TBitmap> bitmap, const Settings& settings)
{
    TJPEGImage jpeg;
    jpeg.Greyscale = settings.greyscale;
    jpeg.ProgressiveEncoding = settings.progressive;
    jpeg.Quality = static_cast<std::uint8_t>(settings.quality);
    jpeg.Smoothing = settings.smoothing;
    jpeg.Assign(std::move(bitmap));
    jpeg.CompressBitmap();
    return jpeg.Data()->Bytes();
}

struct IdentityCase {
    int width;
    int height;
    Settings settings;
};

std::string CaseName(const testing::TestParamInfo<IdentityCase>& info)
{
    const IdentityCase& c = info.param;
    return "q" + std::to_string(c.settings.quality) + (c.settings.greyscale ? "_grey" : "_colour") +
           (c.settings.progressive ? "_progressive_" : "_baseline_") + std::to_string(c.width) +
           "x" + std::to_string(c.height);
}

// Every quality on one small odd-sized picture, every size at one quality, the large picture
// at both ends of the quality range; each in all four modes.
std::vector<IdentityCase> IdentityCases()
{
    std::vector<IdentityCase> cases;
    auto allModes = [&](int width, int height, int quality) {
        for (bool greyscale : {false, true})
            for (bool progressive : {false, true})
                cases.push_back({width, height, {quality, greyscale, progressive, false}});
    };
    for (int quality : {0, 1, 25, 50, 75, 100})
        allModes(7, 9, quality);
    for (auto [width, height] : {std::pair{1, 1}, {1, 17}, {17, 1}, {640, 480}})
        allModes(width, height, 75);
    for (int quality : {0, 100})
        allModes(640, 480, quality);
    return cases;
}

class JpegIdentity : public testing::TestWithParam<IdentityCase> {};

TEST_P(JpegIdentity, MatchesCjpegByteForByte)
{
    REQUIRE_TOOL("cjpeg");
    const IdentityCase& c = GetParam();
    TempDir dir;
    const auto bitmap =
        MakePicture(c.width, c.height, static_cast<std::uint32_t>(c.width * 31 + c.height));
    const Bytes expected = ReferenceJpeg(dir, *bitmap, c.settings.quality, c.settings.greyscale,
                                         c.settings.progressive);
    EXPECT_EQ(Encode(bitmap, c.settings), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, JpegIdentity, testing::ValuesIn(IdentityCases()), CaseName);

struct PureColour {
    const char* name;
    std::uint8_t blue, green, red;
};

TEST(JpegImage, PurePrimariesDecodeToThemselves)
{
    REQUIRE_TOOL("djpeg");
    TempDir dir;
    for (const PureColour& colour : {PureColour{"red", 0, 0, 255}, PureColour{"green", 0, 255, 0},
                                     PureColour{"blue", 255, 0, 0}}) {
        for (bool progressive : {false, true}) {
            SCOPED_TRACE(std::string(colour.name) + (progressive ? " progressive" : " baseline"));
            const Decoded decoded = DecodeJpeg(
                dir, Encode(MakeUniformPicture(16, 16, colour.blue, colour.green, colour.red),
                            {100, false, progressive, false}));
            ASSERT_EQ(decoded.components, 3);
            ASSERT_EQ(decoded.samples.size(), 16u * 16u * 3u);
            const std::array<int, 3> rgb = {colour.red, colour.green, colour.blue};
            for (std::size_t i = 0; i < decoded.samples.size(); ++i)
                ASSERT_NEAR(decoded.samples[i], rgb[i % 3], 2) << "sample " << i;
        }
    }
}

TEST(JpegImage, QualitiesZeroAndOneAndSmoothingChangeNothing)
{
    const auto bitmap = MakePicture(64, 48);
    for (bool greyscale : {false, true})
        for (bool progressive : {false, true}) {
            SCOPED_TRACE(std::string(greyscale ? "grey" : "colour") +
                         (progressive ? " progressive" : " baseline"));
            const Bytes q1 = Encode(bitmap, {1, greyscale, progressive, false});
            EXPECT_EQ(Encode(bitmap, {0, greyscale, progressive, false}), q1);
            const Bytes q75 = Encode(bitmap, {75, greyscale, progressive, false});
            EXPECT_EQ(Encode(bitmap, {75, greyscale, progressive, true}), q75);
        }
}

// The example tables of the JPEG standard (Annex K.1 and K.2), in natural order.
constexpr std::array<int, 64> kLuminanceTable = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominanceTable = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Natural-order position of the k-th coefficient in zig-zag order.
constexpr std::array<int, 64> kZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Table id and the 64 entries, back in natural order, of one DQT segment holding one table.
std::pair<int, std::array<int, 64>> ReadQuantTable(const Segment& dqt)
{
    EXPECT_EQ(dqt.payload.size(), 65u) << "one 8-bit table per segment";
    std::array<int, 64> natural{};
    for (int k = 0; k < 64; ++k)
        natural[kZigZag[k]] = dqt.payload.at(1 + k);
    return {dqt.payload.at(0), natural};
}

TEST(JpegImage, QuantisationTablesAtQualities100And50)
{
    const auto bitmap = MakePicture(16, 16);
    std::array<int, 64> ones;
    ones.fill(1);
    for (auto [quality, luminance, chrominance] :
         {std::tuple{100, ones, ones}, {50, kLuminanceTable, kChrominanceTable}}) {
        SCOPED_TRACE("quality " + std::to_string(quality));
        const JpegLayout colour = ParseJpeg(Encode(bitmap, {quality, false, false, false}));
        const auto tables = colour.All(kDQT);
        ASSERT_EQ(tables.size(), 2u);
        EXPECT_EQ(ReadQuantTable(*tables[0]), std::pair(0, luminance));
        EXPECT_EQ(ReadQuantTable(*tables[1]), std::pair(1, chrominance));

        const JpegLayout grey = ParseJpeg(Encode(bitmap, {quality, true, false, false}));
        const auto greyTables = grey.All(kDQT);
        ASSERT_EQ(greyTables.size(), 1u);
        EXPECT_EQ(ReadQuantTable(*greyTables[0]), std::pair(0, luminance));
    }
}

struct LayoutCase {
    bool greyscale;
    bool progressive;
    std::uint8_t frameMarker;
    int components;
    int scans;
};

TEST(JpegImage, MarkersFrameAndScans)
{
    const Bytes jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    const auto bitmap = MakePicture(33, 20);
    for (const LayoutCase& c :
         {LayoutCase{false, false, kSOF0, 3, 1}, LayoutCase{true, false, kSOF0, 1, 1},
          LayoutCase{false, true, kSOF2, 3, 10}, LayoutCase{true, true, kSOF2, 1, 6}}) {
        SCOPED_TRACE(std::string(c.greyscale ? "grey" : "colour") +
                     (c.progressive ? " progressive" : " baseline"));
        const JpegLayout layout =
            ParseJpeg(Encode(bitmap, {75, c.greyscale, c.progressive, false}));
        ASSERT_GE(layout.segments.size(), 3u);
        EXPECT_EQ(layout.segments[1].marker, kAPP0);
        EXPECT_EQ(layout.segments[1].payload, jfif);
        EXPECT_EQ(layout.Count(kAPP0), 1);
        EXPECT_EQ(layout.Count(kAPP14), 0);
        EXPECT_EQ(layout.Count(kCOM), 0);
        EXPECT_EQ(layout.Count(kDRI), 0);
        EXPECT_EQ(layout.restartMarkers, 0);
        EXPECT_EQ(layout.Count(kSOS), c.scans);

        const auto frames = layout.All(c.frameMarker);
        ASSERT_EQ(frames.size(), 1u);
        const Bytes& sof = frames[0]->payload;
        // Precision, height, width, components, then id, sampling, table per component.
        Bytes expected = {8, 0, 20, 0, 33, static_cast<std::uint8_t>(c.components)};
        if (c.components == 3)
            expected.insert(expected.end(), {1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
        else
            expected.insert(expected.end(), {1, 0x11, 0});
        EXPECT_EQ(sof, expected);
    }
}

TEST(JpegImage, EmptyPictureGivesNoBytes)
{
    const Settings settings;
    auto empty = std::make_shared<TBitmap>();
    EXPECT_TRUE(Encode(nullptr, settings).empty());
    EXPECT_TRUE(Encode(empty, settings).empty());
    empty->SetSize(5, 0);
    EXPECT_TRUE(Encode(empty, settings).empty());
    empty->SetSize(0, 5);
    EXPECT_TRUE(Encode(empty, settings).empty());
}

TEST(JpegImage, HandOverDropsCompressedDataAndKeepsSettings)
{
    TJPEGImage jpeg;
    jpeg.Greyscale = true;
    jpeg.Quality = 30;
    jpeg.Assign(MakePicture(8, 8));
    EXPECT_EQ(jpeg.Data(), nullptr);
    jpeg.CompressBitmap();
    ASSERT_NE(jpeg.Data(), nullptr);
    EXPECT_EQ(jpeg.Data()->width, 8);
    EXPECT_TRUE(jpeg.Data()->greyscale);

    const auto second = MakePicture(9, 7, 2);
    jpeg.Assign(second);
    EXPECT_EQ(jpeg.Data(), nullptr);
    jpeg.CompressBitmap();
    EXPECT_EQ(jpeg.Data()->Bytes(), Encode(second, {30, true, false, false}));
}

// What a save asks for: the data held, or, after a hand-over, the bitmap encoded first.
TEST(JpegImage, CompressedDataEncodesOnlyWhenNoneIsHeld)
{
    TJPEGImage jpeg;
    jpeg.Quality = 75;
    const auto bitmap = MakePicture(12, 5, 3);
    jpeg.Assign(bitmap);
    const TJPEGData& first = jpeg.CompressedData();
    EXPECT_EQ(&first, jpeg.Data());
    EXPECT_EQ(first.Bytes(), Encode(bitmap, {75, false, false, false}));
    EXPECT_EQ(&jpeg.CompressedData(), &first);

    jpeg.Assign(std::make_shared<TBitmap>());
    EXPECT_EQ(jpeg.CompressedData().Size(), 0u);
}

TEST(JpegImage, TooLargeAPictureIsJpegError41)
{
    for (auto [width, height] : {std::pair{65501, 1}, {1, 65501}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        TJPEGImage jpeg;
        auto bitmap = std::make_shared<TBitmap>();
        bitmap->SetSize(width, height);
        jpeg.Assign(bitmap);
        try {
            jpeg.CompressBitmap();
            ADD_FAILURE() << "no exception";
        } catch (const EJPEG& e) {
            EXPECT_STREQ(e.what(), "JPEG error #41");
            EXPECT_EQ(e.Code(), 41);
            EXPECT_NE(dynamic_cast<const EInvalidGraphic*>(&e), nullptr);
        }
        // The object is usable again after the failure.
        jpeg.Assign(MakePicture(65500 / 100, 3));
        EXPECT_NO_THROW(jpeg.CompressBitmap());
    }
}

// libjpeg's own allocations and the blocks of the stream alike: memory that cannot be had is
// reported as such, not as a numbered libjpeg error.
TEST(JpegImage, EncoderMemoryThatCannotBeHadIsOutOfMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address-space limits do not work under AddressSanitizer or ThreadSanitizer";
#else
    const std::string answer = RunInChild([]() -> std::string {
        auto bitmap = std::make_shared<TBitmap>();
        bitmap->SetSize(4000, 4000);
        TJPEGImage jpeg;
        jpeg.ProgressiveEncoding = true;  // libjpeg keeps every coefficient of the picture
        jpeg.Assign(bitmap);
        // Room for a little more than what the process holds now.
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (16 << 20);
        const rlimit addressSpace{limit, limit};
        if (::setrlimit(RLIMIT_AS, &addressSpace) != 0)
            return "setrlimit failed";
        try {
            jpeg.CompressBitmap();
        } catch (const EOutOfMemory& e) {
            const std::string expected =
                "Not enough memory to encode a picture of 4000 x 4000 pixels";
            return e.what() == expected ? "" : "message: " + std::string(e.what());
        }
        return "no EOutOfMemory";
    });
    EXPECT_EQ(answer, "");
#endif
}

TEST(JpegImage, StreamSpanningManyBlocksIsWhole)
{
    REQUIRE_TOOL("cjpeg");
    TempDir dir;
    const auto bitmap = MakePicture(1000, 700, 5);
    TJPEGImage jpeg;
    jpeg.Quality = 100;
    jpeg.Assign(bitmap);
    jpeg.CompressBitmap();
    const TJPEGData& data = *jpeg.Data();
    ASSERT_GT(data.Size(), 20 * TJPEGData::kBlockSize);
    EXPECT_EQ(data.Bytes(), ReferenceJpeg(dir, *bitmap, 100, false, false));
}

}  // namespace
