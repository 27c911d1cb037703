#include "Corpus.h"

#include "BmpFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace bench_corpus {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;

std::uint32_t RowBytes(int width, int bitsPerPixel)
{
    return (static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(bitsPerPixel) + 31) /
           32 * 4;
}

struct Random {
    std::uint64_t state;
    std::uint32_t Next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state);
    }
};

}  // namespace

std::uint64_t BmpFileSize(int width, int height, int bitsPerPixel, int paletteEntries)
{
    return kFileHeaderSize + kInfoHeaderSize + 4 * static_cast<std::uint64_t>(paletteEntries) +
           static_cast<std::uint64_t>(RowBytes(width, bitsPerPixel)) *
               static_cast<std::uint32_t>(height);
}

std::vector<std::uint8_t> BmpHeaders(int width, int height, int bitsPerPixel, int paletteEntries)
{
    return test_support::BmpHeaders(width, height, bitsPerPixel, paletteEntries);
}

void WritePhotoLikeBmp(const std::filesystem::path& path, int width, int height, std::uint32_t seed)
{
    const std::vector<std::uint8_t> head = BmpHeaders(width, height, 24);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));

    Random random{0x9E3779B97F4A7C15ull ^ (std::uint64_t(seed) * 0x100000001B3ull)};
    const double phase = seed * 0.7;
    std::vector<float> columns(static_cast<std::size_t>(width) * 3);
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
            columns[std::size_t(x) * 3 + c] = static_cast<float>(
                60 * std::sin(x * 0.004 + phase + c) + 25 * std::sin(x * 0.03 + c * 2 + phase) +
                (((x / 97 + int(seed)) % 5 == 0) ? 30 : 0));
    const std::uint32_t rowBytes = RowBytes(width, 24);
    std::vector<std::uint8_t> row(rowBytes, 0);
    for (int y = 0; y < height; ++y) {
        float rowShade[3];
        for (int c = 0; c < 3; ++c)
            rowShade[c] = static_cast<float>(120 + 50 * std::cos(y * 0.005 + phase * c) +
                                             15 * std::sin(y * 0.05 + c));
        for (int x = 0; x < width; ++x) {
            const std::uint32_t noise = random.Next();
            for (int c = 0; c < 3; ++c) {
                const float value = rowShade[c] + columns[std::size_t(x) * 3 + c] +
                                    static_cast<float>(int((noise >> (c * 8)) & 15) - 8);
                row[std::size_t(x) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
            }
        }
        out.write(reinterpret_cast<const char*>(row.data()), rowBytes);
    }
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void EnsurePhotoLikeBmp(const std::filesystem::path& path, int width, int height,
                        std::uint32_t seed)
{
    std::error_code error;
    if (std::filesystem::file_size(path, error) != BmpFileSize(width, height, 24))
        WritePhotoLikeBmp(path, width, height, seed);
}

bool MakePhotoCorpus(const std::filesystem::path& dir, int count, int width, int height)
{
    try {
        std::filesystem::create_directories(dir);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "photo%03d.bmp", i);
            EnsurePhotoLikeBmp(dir / name, width, height, static_cast<std::uint32_t>(i + 1));
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace bench_corpus
