// The benchmarks' corpus: uncompressed bottom-up BMP files with a 40-byte info header, and
// photo-like 24-bit pictures (smooth shading in several frequencies, a few edges and
// sensor-like noise, so that JPEG spends on them what it spends on a photograph). Files are
// written row by row, so that even the largest corpus picture is never held in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace bench_corpus {

// The size of an uncompressed BMP file with a 40-byte info header.
std::uint64_t BmpFileSize(int width, int height, int bitsPerPixel, int paletteEntries = 0);

// File header and 40-byte info header; the palette and the rows follow.
std::vector<std::uint8_t> BmpHeaders(int width, int height, int bitsPerPixel,
                                     int paletteEntries = 0);

// Writes a photo-like 24-bit BMP; each seed gives another picture. Throws std::runtime_error
// when the file cannot be written.
void WritePhotoLikeBmp(const std::filesystem::path& path, int width, int height,
                       std::uint32_t seed);

// As WritePhotoLikeBmp, unless a file of the right size is already there.
void EnsurePhotoLikeBmp(const std::filesystem::path& path, int width, int height,
                        std::uint32_t seed);

// Makes DIR/photoNNN.bmp for NNN below count, each width x height, with seeds 1, 2, ...; files
// already present with the right size are kept. Returns false when a file cannot be written.
bool MakePhotoCorpus(const std::filesystem::path& dir, int count, int width, int height);

}  // namespace bench_corpus
