// One file in, one file out, as a job converts it: a BMP file becomes exactly the JPEG file cjpeg
// makes of its pixels with the job's settings; an empty source gives an empty output; a failure
// leaves the output as it was; the save of the JPEG image object's stream checks the path before it
// encodes.
#include "conversion/Conversion.h"

#include <gtest/gtest.h>

#include "BmpFiles.h"
#include "ConvertFile.h"
#include "EncoderTestSupport.h"

using namespace encoder_test;

namespace {

// The picture as a 24-bit BMP.
void WriteBmp24(const std::string& path, const TBitmap& bitmap)
{
    test_support::WriteBmp24(path, bitmap.Width(), bitmap.Height(),
                             [&](int x, int y, std::uint8_t* bgr) {
                                 const std::uint8_t* pixel = bitmap.ScanLine(y) + 3 * x;
                                 std::copy(pixel, pixel + 3, bgr);
                             });
}

EncoderSettings Settings(bool greyscale, bool progressive, int quality)
{
    EncoderSettings settings;
    settings.Greyscale = greyscale;
    settings.ProgressiveEncoding = progressive;
    settings.Quality = static_cast<std::uint8_t>(quality);
    return settings;
}

// Every file of a job is encoded with the job's settings; odd widths need row padding.
TEST(ConversionStep, EachFileIsWhatCjpegMakesOfItsPixels)
{
    REQUIRE_TOOL("cjpeg");
    TempDir dir;
    struct Job {
        const char* name;
        EncoderSettings settings;
    };
    for (const Job& job : {Job{"the settings dialog's defaults", Settings(false, true, 100)},
                           Job{"grey baseline 75", Settings(true, false, 75)},
                           Job{"colour baseline 30", Settings(false, false, 30)}}) {
        SCOPED_TRACE(job.name);
        ConversionStep step(job.settings);
        for (auto [width, height] : {std::pair{37, 21}, {64, 3}, {1, 1}}) {
            const auto bitmap =
                MakePicture(width, height, static_cast<std::uint32_t>(width + height));
            const std::string source = dir / "picture.BMP";
            const std::string output = dir / "picture.jpg";
            WriteBmp24(source, *bitmap);
            test_support::ConvertAsAJob(step, source, output);
            EXPECT_EQ(ReadFile(output),
                      ReferenceJpeg(dir, *bitmap, job.settings.Quality, job.settings.Greyscale,
                                    job.settings.ProgressiveEncoding))
                << width << " x " << height;
        }
    }
    EXPECT_EQ(dir.Entries(), (std::set<std::string>{"picture.BMP", "picture.jpg"}));
}

TEST(ConversionStep, PalettePictureWithoutGreyscaleHasThreeComponentsInItsColours)
{
    REQUIRE_TOOL("djpeg");
    TempDir dir;
    // 8 x 8, 8 bits per pixel, two palette entries: left half dark red, right half light blue.
    const std::array<std::array<std::uint8_t, 3>, 2> palette = {
        {{0, 0, 160}, {230, 180, 90}}};  // blue, green, red
    Bytes bytes = BmpHeaders(8, 8, 8, 2);
    for (const auto& colour : palette)
        bytes.insert(bytes.end(), {colour[0], colour[1], colour[2], 0});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            bytes.push_back(x < 4 ? 0 : 1);
    const std::string source = dir / "palette.bmp";
    WriteFile(source, bytes);

    ConversionStep step(Settings(false, false, 100));
    test_support::ConvertAsAJob(step, source, dir / "palette.jpg");
    const Bytes jpeg = ReadFile(dir / "palette.jpg");
    const JpegLayout layout = ParseJpeg(jpeg);
    const auto frames = layout.All(kSOF0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->payload.at(5), 3);

    const Decoded decoded = DecodeJpeg(dir, jpeg);
    ASSERT_EQ(decoded.components, 3);
    for (int y = 0; y < 8; ++y)
        for (int x : {0, 7}) {
            const auto& colour = palette[x < 4 ? 0 : 1];
            const std::uint8_t* rgb = &decoded.samples.at(3 * (y * 8 + x));
            EXPECT_NEAR(rgb[0], colour[2], 12);
            EXPECT_NEAR(rgb[1], colour[1], 12);
            EXPECT_NEAR(rgb[2], colour[0], 12);
        }
}

TEST(ConversionStep, EmptySourceGivesEmptyOutput)
{
    TempDir dir;
    WriteFile(dir / "empty.bmp", {});
    WriteFile(dir / "empty.jpg", ToBytes("previous"));
    ConversionStep step(Settings(false, true, 100));
    test_support::ConvertAsAJob(step, dir / "empty.bmp", dir / "empty.jpg");
    test_support::ConvertAsAJob(step, dir / "empty.bmp", dir / "fresh.jpg");
    EXPECT_TRUE(ReadFile(dir / "empty.jpg").empty());
    EXPECT_TRUE(ReadFile(dir / "fresh.jpg").empty());
    EXPECT_EQ(dir.Entries(), (std::set<std::string>{"empty.bmp", "empty.jpg", "fresh.jpg"}));
}

// A failing source or output leaves the output as it was, and the step goes on with the next
// file afterwards.
TEST(ConversionStep, FailuresLeaveTheOutputAsItWas)
{
    TempDir dir;
    const std::string good = dir / "good.bmp";
    WriteBmp24(good, *MakePicture(5, 5));
    WriteFile(dir / "not-a-bmp.bmp", ToBytes("GIF89a and more bytes than a header"));
    const std::string output = dir / "out.jpg";
    WriteFile(output, ToBytes("previous"));
    ConversionStep step(Settings(false, true, 100));

    EXPECT_THROW(test_support::ConvertAsAJob(step, dir / "missing.bmp", output), EFOpenError);
    EXPECT_THROW(test_support::ConvertAsAJob(step, dir / "not-a-bmp.bmp", output), EInvalidGraphic);
    EXPECT_EQ(ReadFile(output), ToBytes("previous"));

    const std::string missingDir = dir / "no-such-dir/out.jpg";
    try {
        test_support::ConvertAsAJob(step, good, missingDir);
        ADD_FAILURE() << "no exception";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + missingDir + "\". No such file or directory");
    }
    EXPECT_EQ(dir.Entries(), (std::set<std::string>{"good.bmp", "not-a-bmp.bmp", "out.jpg"}));

    test_support::ConvertAsAJob(step, good, output);
    EXPECT_EQ(ParseJpeg(ReadFile(output)).Count(kSOF2), 1);
}

// The save of the JPEG image object's stream: an encoding that fails leaves the old file as it
// was; a good one replaces it with the object's compressed data; an empty picture gives 0 bytes.
TEST(JpegSave, ReplacesTheFileOnlyWhenEncodingSucceeds)
{
    TempDir dir;
    const std::string output = dir / "out.jpg";
    WriteFile(output, ToBytes("previous"));
    const OutputDirectory outDir(dir.Path().string());

    TJPEGImage jpeg;
    auto tooWide = std::make_shared<TBitmap>();
    tooWide->SetSize(65501, 2);
    jpeg.Assign(tooWide);
    EXPECT_THROW(SaveJpegToPendingFile(jpeg, outDir, output), EJPEG);
    EXPECT_EQ(ReadFile(output), ToBytes("previous"));
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"out.jpg"});

    const auto bitmap = MakePicture(20, 10);
    jpeg.Assign(bitmap);
    SaveJpegToPendingFile(jpeg, outDir, output)->Publish();
    EXPECT_EQ(ReadFile(output), jpeg.Data()->Bytes());
    TJPEGImage fresh;
    fresh.Assign(bitmap);
    fresh.CompressBitmap();
    EXPECT_EQ(ReadFile(output), fresh.Data()->Bytes());

    jpeg.Assign(std::make_shared<TBitmap>());
    SaveJpegToPendingFile(jpeg, outDir, output)->Publish();
    EXPECT_TRUE(ReadFile(output).empty());
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"out.jpg"});
}

// The output path is checked before anything is encoded: a picture the encoder would refuse
// fails for the missing directory, and nothing has been encoded.
TEST(JpegSave, MissingDirectoryFailsBeforeEncoding)
{
    TempDir dir;
    TJPEGImage jpeg;
    auto tooWide = std::make_shared<TBitmap>();
    tooWide->SetSize(65501, 2);
    jpeg.Assign(tooWide);
    const std::string output = dir / "missing/out.jpg";
    const OutputDirectory outDir(dir / "missing");
    try {
        SaveJpegToPendingFile(jpeg, outDir, output);
        ADD_FAILURE() << "no exception";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + output + "\". No such file or directory");
    }
    EXPECT_EQ(jpeg.Data(), nullptr);
    EXPECT_TRUE(dir.Entries().empty());
}

// The memory a file is admitted with: its 24-bit rows, the encoder's buffers and half the rows
// for the stream, worked out by hand for a picture of 100 x 50. Colour takes MCUs of 16 x 16
// (7 across, 4 down) of six blocks of 128 bytes, greyscale MCUs of 8 x 8 (13 across, 7 down)
// of one block; progressive mode keeps every MCU row's coefficients, baseline one. A baseline
// picture large enough to be encoded in parallel keeps the coefficients of a window of bands
// besides: two bands of two MCU rows a processor.
TEST(EncodingMemoryEstimate, RowsEncoderBuffersAndStreamWorkedOutByHand)
{
    const struct {
        const char* name;
        int width, height;
        bool greyscale, progressive;
        std::uint64_t bytes;
        unsigned processors = 1;
    } cases[] = {
        // rows 15000 + coefficients 7*6*128*4 + samples 7*16*16*3*2 + stream 7500
        {"colour, progressive", 100, 50, false, true, 15000 + 21504 + 10752 + 7500},
        // rows 15000 + coefficients 7*6*128 + samples 10752 + stream 7500
        {"colour, baseline", 100, 50, false, false, 15000 + 5376 + 10752 + 7500},
        // rows 15000 + coefficients 13*128*7 + samples 13*8*8*2 + stream 7500
        {"greyscale, progressive", 100, 50, true, true, 15000 + 11648 + 1664 + 7500},
        {"greyscale, baseline", 100, 50, true, false, 15000 + 1664 + 1664 + 7500},
        // 4000 x 2000: rows 24000000 + coefficients 250*6*128 + samples 250*16*16*3*2 + stream
        // 12000000 + a window of 16 of the 125 MCU rows
        {"colour, baseline, on 4 processors", 4000, 2000, false, false,
         24000000 + 192000 + 384000 + 12000000 + 16 * 192000, 4},
        {"colour, baseline, on 1 processor", 4000, 2000, false, false,
         24000000 + 192000 + 384000 + 12000000, 1},
        // 500 x 250 MCUs of one block: the window is 16 of them down
        {"greyscale, baseline, on 4 processors", 4000, 2000, true, false,
         24000000 + 64000 + 64000 + 12000000 + 16 * 64000, 4},
        // the coefficients of every MCU row, as on one processor
        {"colour, progressive, on 4 processors", 4000, 2000, false, true,
         24000000 + 125 * 192000 + 384000 + 12000000, 4},
        {"colour, baseline, too small to be split", 100, 50, false, false,
         15000 + 5376 + 10752 + 7500, 4},
        {"no pixels", 0, 50, false, true, 0},
        {"beyond any memory", 1 << 25, 1 << 24, false, true, UINT64_MAX},
    };
    for (const auto& c : cases) {
        EncoderSettings settings;
        settings.Greyscale = c.greyscale;
        settings.ProgressiveEncoding = c.progressive;
        settings.Processors = c.processors;
        EXPECT_EQ(EncodingMemoryEstimate(c.width, c.height, settings), c.bytes) << c.name;
    }
}

}  // namespace
