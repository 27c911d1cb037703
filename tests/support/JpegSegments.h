// A walk over the marker segments of a JPEG stream, for tests that check what an encoder
// wrote: every segment with its payload, and the restart markers met in the entropy-coded data.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files.h"

namespace test_support {

// One marker segment of a JPEG stream. Entropy-coded data after SOS is skipped, and the
// restart markers met in it are counted.
struct Segment {
    std::uint8_t marker = 0;
    Bytes payload;  // without the length field
};

struct JpegLayout {
    std::vector<Segment> segments;
    int restartMarkers = 0;

    std::vector<const Segment*> All(std::uint8_t marker) const
    {
        std::vector<const Segment*> found;
        for (const Segment& segment : segments)
            if (segment.marker == marker)
                found.push_back(&segment);
        return found;
    }
    int Count(std::uint8_t marker) const { return static_cast<int>(All(marker).size()); }
};

constexpr std::uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDQT = 0xDB, kDRI = 0xDD,
                       kSOF0 = 0xC0, kSOF2 = 0xC2, kDHT = 0xC4, kAPP0 = 0xE0, kAPP14 = 0xEE,
                       kCOM = 0xFE;

inline JpegLayout ParseJpeg(const Bytes& bytes)
{
    JpegLayout layout;
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != kSOI)
        throw std::runtime_error("no SOI");
    layout.segments.push_back({kSOI, {}});
    std::size_t pos = 2;
    while (pos + 1 < bytes.size()) {
        if (bytes[pos] != 0xFF)
            throw std::runtime_error("marker expected at " + std::to_string(pos));
        const std::uint8_t marker = bytes[pos + 1];
        pos += 2;
        if (marker == kEOI) {
            layout.segments.push_back({kEOI, {}});
            if (pos != bytes.size())
                throw std::runtime_error("bytes after EOI");
            return layout;
        }
        const std::size_t length = (bytes.at(pos) << 8) | bytes.at(pos + 1);
        Segment segment{marker, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(pos + length))};
        layout.segments.push_back(std::move(segment));
        pos += length;
        if (marker == kSOS) {
            // Entropy-coded data: FF 00 is a stuffed byte, FF D0..D7 a restart marker.
            while (pos + 1 < bytes.size()) {
                if (bytes[pos] == 0xFF && bytes[pos + 1] != 0x00) {
                    if (bytes[pos + 1] >= 0xD0 && bytes[pos + 1] <= 0xD7) {
                        ++layout.restartMarkers;
                        pos += 2;
                        continue;
                    }
                    break;
                }
                ++pos;
            }
        }
    }
    throw std::runtime_error("no EOI");
}

}  // namespace test_support
