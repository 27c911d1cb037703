// Small fixtures for the job tests: 24-bit BMP sources with a pattern of their own (so the
// files do not come from the program's reader), and a look at the markers of a JPEG file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "BmpFiles.h"
#include "Files.h"
#include "JpegSegments.h"

namespace fs = std::filesystem;

using test_support::ReadFile;
using test_support::TempDir;

// A 24-bit BMP with a smooth pattern that depends on seed.
inline void WriteBmp(const fs::path& path, int width, int height, unsigned seed = 1)
{
    test_support::WriteBmp24(path, width, height, [&](int x, int y, std::uint8_t* bgr) {
        const int stored = height - 1 - y;  // the pattern follows the rows in file order
        bgr[0] = static_cast<std::uint8_t>(x * 7 + seed * 31);
        bgr[1] = static_cast<std::uint8_t>(stored * 5 + seed * 17);
        bgr[2] = static_cast<std::uint8_t>((x + stored) * 3 + seed);
    });
}

// What the markers of a JPEG stream say about the settings it was encoded with.
struct JpegMarkers {
    bool valid = false;
    bool progressive = false;
    int components = 0;
    std::vector<int> firstQuantTable;  // the 64 values of the first table, in stream order
};

inline JpegMarkers InspectJpeg(const fs::path& path)
{
    using namespace test_support;
    JpegMarkers markers;
    JpegLayout layout;
    try {
        layout = ParseJpeg(ReadFile(path));
    } catch (const std::runtime_error&) {
        return markers;
    }
    for (const Segment& segment : layout.segments) {
        if (segment.marker == kDQT && markers.firstQuantTable.empty() &&
            segment.payload.size() >= 65)
            markers.firstQuantTable.assign(segment.payload.begin() + 1,
                                           segment.payload.begin() + 65);
        else if ((segment.marker == kSOF0 || segment.marker == kSOF2) &&
                 segment.payload.size() >= 6) {
            markers.progressive = segment.marker == kSOF2;
            markers.components = segment.payload[5];
        }
    }
    markers.valid = markers.components != 0 && layout.Count(kSOS) > 0;
    return markers;
}
