// Uncompressed BMP files written by the tests themselves, so that fixtures never come from the
// reader under test: the two headers of a bottom-up BMP with a 40-byte info header, and whole
// 24-bit files made from a pixel function.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "Files.h"

namespace test_support {

inline void PutLE(Bytes& bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// File header and 40-byte info header of an uncompressed bottom-up BMP; the palette and the
// pixels follow.
inline Bytes BmpHeaders(int width, int height, int bitsPerPixel, int paletteEntries)
{
    constexpr std::uint32_t kFileHeaderSize = 14, kInfoHeaderSize = 40;
    constexpr std::uint32_t kPixelsPerMetre = 2835;  // 72 dpi, which must not reach the JFIF header
    const std::uint32_t rowBytes =
        ((static_cast<std::uint32_t>(width) * bitsPerPixel + 31) / 32) * 4;
    const std::uint32_t pixelOffset = kFileHeaderSize + kInfoHeaderSize + 4 * paletteEntries;
    Bytes bytes = {'B', 'M'};
    PutLE(bytes, pixelOffset + rowBytes * static_cast<std::uint32_t>(height), 4);
    PutLE(bytes, 0, 4);
    PutLE(bytes, pixelOffset, 4);
    PutLE(bytes, kInfoHeaderSize, 4);
    PutLE(bytes, static_cast<std::uint32_t>(width), 4);
    PutLE(bytes, static_cast<std::uint32_t>(height), 4);
    PutLE(bytes, 1, 2);
    PutLE(bytes, static_cast<std::uint32_t>(bitsPerPixel), 2);
    PutLE(bytes, 0, 4);  // no compression
    PutLE(bytes, rowBytes * static_cast<std::uint32_t>(height), 4);
    PutLE(bytes, kPixelsPerMetre, 4);
    PutLE(bytes, kPixelsPerMetre, 4);
    PutLE(bytes, static_cast<std::uint32_t>(paletteEntries), 4);
    PutLE(bytes, 0, 4);
    return bytes;
}

// The colour of the pixel at (x, y), y counted from the top row, as blue, green, red.
using BgrOf = std::function<void(int x, int y, std::uint8_t* bgr)>;

// A 24-bit BMP, rows stored bottom-up and padded to four bytes.
inline Bytes Bmp24(int width, int height, const BgrOf& pixel)
{
    Bytes bytes = BmpHeaders(width, height, 24, 0);
    const std::size_t padding = (4 - (static_cast<std::size_t>(width) * 3) % 4) % 4;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t bgr[3];
            pixel(x, y, bgr);
            bytes.insert(bytes.end(), bgr, bgr + 3);
        }
        bytes.insert(bytes.end(), padding, 0);
    }
    return bytes;
}

inline void WriteBmp24(const std::filesystem::path& path, int width, int height, const BgrOf& pixel)
{
    WriteFile(path, Bmp24(width, height, pixel));
}

}  // namespace test_support
