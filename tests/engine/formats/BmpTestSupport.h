// Helpers of the bitmap tests: reading a binary PPM reference picture and comparing a bitmap
// with it pixel by pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "Files.h"
#include "formats/Bitmap.h"

struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // red, green, blue; top row first
};

using test_support::ReadFile;

// A binary PPM ("P6", maximum 255) as the fixture script writes it.
inline RgbPicture ReadPpm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    RgbPicture picture;
    in >> magic >> picture.width >> picture.height >> max;
    in.get();
    picture.rgb.resize(std::size_t(picture.width) * picture.height * 3);
    in.read(reinterpret_cast<char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()));
    EXPECT_TRUE(magic == "P6" && max == 255 && in) << "cannot read " << path;
    return picture;
}

inline RgbPicture PictureOf(const TBitmap& bitmap)
{
    RgbPicture picture{bitmap.Width(), bitmap.Height(), {}};
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const std::uint8_t* bgr = bitmap.ScanLine(y) + 3 * x;
            picture.rgb.insert(picture.rgb.end(), {bgr[2], bgr[1], bgr[0]});
        }
    return picture;
}

// Compares every pixel; reports the first difference only.
inline ::testing::AssertionResult SamePixels(const TBitmap& bitmap, const RgbPicture& expected)
{
    if (bitmap.Width() != expected.width || bitmap.Height() != expected.height)
        return ::testing::AssertionFailure()
               << "size " << bitmap.Width() << " x " << bitmap.Height() << ", expected "
               << expected.width << " x " << expected.height;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            const std::uint8_t* bgr = row + 3 * x;
            const std::uint8_t* rgb =
                expected.rgb.data() + (std::size_t(y) * expected.width + x) * 3;
            if (bgr[2] != rgb[0] || bgr[1] != rgb[1] || bgr[0] != rgb[2])
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is rgb(" << int(bgr[2]) << ", "
                       << int(bgr[1]) << ", " << int(bgr[0]) << "), expected rgb(" << int(rgb[0])
                       << ", " << int(rgb[1]) << ", " << int(rgb[2]) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}
