// The layouts beyond the basic depths, converted as a job converts them: each output is byte
// for byte what cjpeg makes of the picture the file was made from (the reference picture, or
// djpeg's decoding of an embedded JPEG stream), with -icc for an embedded colour profile.
// Greyscale output carries no profile; a linked profile is never carried.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "BmpFiles.h"
#include "ConvertFile.h"
#include "EncoderTestSupport.h"
#include "conversion/Conversion.h"
#include "formats/JPEGImage.h"
#include "system/Errors.h"
#include "system/UsableMemory.h"

using namespace encoder_test;

namespace {

const std::string kData = QUILLMERE_TEST_DATA "/bmp/";

struct Setting {
    const char* name;
    bool greyscale;
    bool progressive;
    int quality;
};

const Setting kSettings[] = {
    {"colour_q75", false, false, 75},
    {"grey_progressive_q90", true, true, 90},
    {"colour_progressive_q100", false, true, 100},
};

struct Layout {
    const char* file;       // under good/
    const char* reference;  // under reference/: a PPM, or "" for an embedded JPEG stream
    const char* profile;    // under reference/: the embedded profile, or ""
};

const Layout kLayouts[] = {
    {"rgb24-v5-profile.bmp", "rgb-w5.ppm", "srgb.icc"},
    {"rgb24-v5-profile-before-pixels.bmp", "rgb-w5.ppm", "large.icc"},
    {"pal8-v5-profile.bmp", "many.ppm", "srgb.icc"},
    {"rgb24-v5-linked-profile.bmp", "rgb-w5.ppm", ""},
    {"rgb64.bmp", "rgb64.ppm", ""},
    {"rgb24-rle24.bmp", "runs.ppm", ""},
    {"pal1-huffman-align8.bmp", "huffman-small.ppm", ""},
    {"jpeg-colour.bmp", "", ""},
    {"jpeg-grey.bmp", "", ""},
    {"jpeg-progressive.bmp", "", ""},
    {"png-rgb16.bmp", "png-rgb16.ppm", ""},
    {"png-palette-transparent.bmp", "many.ppm", ""},
    {"png-interlaced.bmp", "photo.ppm", ""},
};

std::uint32_t Le32(const Bytes& bytes, std::size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

// What cjpeg writes with the program's fixed settings for the picture in ppm.
Bytes Cjpeg(const TempDir& dir, const std::string& ppm, const Setting& setting,
            const std::string& profile)
{
    std::string arguments =
        "cjpeg -dct float -baseline -quality " + std::to_string(setting.quality);
    if (setting.greyscale)
        arguments += " -grayscale";
    if (setting.progressive)
        arguments += " -progressive";
    if (!profile.empty())
        arguments += " -icc '" + profile + "'";
    return RunTool(dir, arguments, ppm);
}

class BmpConversion : public testing::TestWithParam<std::tuple<Layout, Setting>> {};

TEST_P(BmpConversion, IsWhatCjpegMakesOfTheSourcePicture)
{
    REQUIRE_TOOL("cjpeg");
    REQUIRE_TOOL("djpeg");
    const auto& [layout, setting] = GetParam();
    TempDir dir;
    std::string ppm = kData + "reference/" + layout.reference;
    if (*layout.reference == '\0') {
        // The embedded stream as djpeg decodes it; grey as RGB, as the program's output is
        // colour unless the greyscale setting says otherwise.
        const Bytes file = ReadFile(kData + "good/" + layout.file);
        const std::size_t offset = Le32(file, 10);
        const std::size_t size = Le32(file, 34);
        const std::string stream = dir / "stream.jpg";
        WriteFile(stream, Bytes(file.begin() + std::ptrdiff_t(offset),
                                file.begin() + std::ptrdiff_t(offset + size)));
        ppm = dir / "stream.ppm";
        WriteFile(ppm, RunTool(dir, "djpeg -rgb -ppm", stream));
    }
    // Greyscale output carries no profile.
    const std::string profile =
        *layout.profile && !setting.greyscale ? kData + "reference/" + layout.profile : "";
    const Bytes expected = Cjpeg(dir, ppm, setting, profile);

    EncoderSettings settings;
    settings.Greyscale = setting.greyscale;
    settings.ProgressiveEncoding = setting.progressive;
    settings.Quality = static_cast<std::uint8_t>(setting.quality);
    ConversionStep step(settings);
    const std::string output = dir / "out.jpg";
    test_support::ConvertAsAJob(step, kData + "good/" + layout.file, output);
    const Bytes converted = ReadFile(output);
    EXPECT_EQ(converted, expected);
    constexpr std::uint8_t kAPP2 = 0xE2;
    EXPECT_EQ(ParseJpeg(converted).Count(kAPP2) > 0, !profile.empty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, BmpConversion,
                         testing::Combine(testing::ValuesIn(kLayouts),
                                          testing::ValuesIn(kSettings)),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param).file;
                             name = name.substr(0, name.rfind('.')) + "_" +
                                    std::get<1>(info.param).name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// The conversion step gives the reader the encoder's limits: a picture the JPEG format cannot
// hold is refused from its header with the encoder's message, however its pixels are stored.
TEST(BmpConversionLimits, PictureTooLargeForJpegIsRefusedFromItsHeader)
{
    TempDir dir;
    Bytes huffman = ReadFile(kData + "good/pal1-huffman.bmp");
    huffman[18] = 0xDD;  // 65501 pixels wide
    huffman[19] = 0xFF;
    Bytes png = ReadFile(kData + "good/png-rgb.bmp");
    png[22] = 0xDD;  // 65501 pixels high
    png[23] = 0xFF;
    for (const auto& [name, bytes] : {std::pair{"huffman.bmp", huffman}, {"png.bmp", png}}) {
        WriteFile(dir / name, bytes);
        ConversionStep step(EncoderSettings{});
        try {
            test_support::ConvertAsAJob(step, dir / name, dir / "out.jpg");
            ADD_FAILURE() << name << ": no exception";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.Code(), 41) << name;
        }
    }
}

// The conversion step gives the reader the memory the process may use as its limit: a picture
// whose rows and encoding would not fit in it together is refused from its header, before its
// pixels are allocated, with the reader's message. A machine with more memory than the largest
// picture a JPEG file can hold needs at the most demanding settings (32 GB) cannot show it.
TEST(BmpConversionLimits, PictureBeyondTheUsableMemoryIsRefusedBeforeItsPixels)
{
    constexpr int kSide = 65500;
    constexpr std::size_t kCompressionField = 30;
    constexpr std::uint8_t kRle8 = 1;
    const EncoderSettings settings = MostDemandingSettings();
    const std::uint64_t usable = UsableMemoryBytes();
    if (usable == 0 || EncodingMemoryEstimate(kSide, kSide, settings) <= usable)
        GTEST_SKIP() << "the largest picture fits in " << usable << " bytes";

    Bytes rle = test_support::BmpHeaders(kSide, kSide, 8, 1);
    rle[kCompressionField] = kRle8;
    test_support::PutLE(rle, 0, 4);  // the one palette entry
    rle.insert(rle.end(), {0, 1});   // the end of the picture: every pixel black
    TempDir dir;
    WriteFile(dir / "huge.bmp", rle);
    ConversionStep step(settings);
    try {
        test_support::ConvertAsAJob(step, dir / "huge.bmp", dir / "huge.jpg");
        ADD_FAILURE() << "no exception";
    } catch (const EOutOfMemory& e) {
        EXPECT_STREQ(e.what(), "Not enough memory to read a picture of 65500 x 65500 pixels");
    }
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"huge.bmp"});
}

}  // namespace
