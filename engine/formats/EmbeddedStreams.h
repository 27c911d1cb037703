// Decoders of the JPEG and PNG streams that a BMP file may hold in place of its pixel rows: each
// decodes a stream into a bitmap's 24-bit blue-green-red rows. They know nothing of the BMP
// format; the BMP reader finds the stream and checks what they report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "formats/Bitmap.h"

class ByteSource;

// Told the stream's picture size and the memory its decoding takes beside the pixels, once the
// stream's header has been read; returns the bitmap of that size to fill. May throw to stop the
// decoding there (nothing of the stream's pixels has been decoded then).
using PreparePixels = std::function<TBitmap&(int width, int height, std::uint64_t decoderBytes)>;

// More scans than any encoder writes (a progressive colour picture takes ten): a JPEG stream of
// many tiny scans would otherwise take as long to decode as its length times its picture.
constexpr int kMaxJpegScans = 500;

struct StreamResult {
    enum class Kind {
        kDone,
        kDamaged,       // the decoder's own message is in detail
        kEndsEarly,     // the stream ends before its picture does
        kColourSpace,   // a colour space the program cannot turn into RGB, named in detail
        kTooManyScans,  // a progressive JPEG stream of more scans than any encoder writes
    };
    Kind kind = Kind::kDone;
    std::string detail;
};

// Decodes the next size bytes of the source as a JPEG stream with libjpeg's default decoding
// (what djpeg writes of it). Greyscale, YCbCr and RGB streams are read; grey is repeated into
// the three components.
StreamResult DecodeJpegStream(ByteSource& source, std::uint64_t size, const PreparePixels& prepare);

// Decodes the next size bytes of the source as a PNG stream with libpng: palette and grey
// pictures are expanded to RGB, alpha (and transparency) is dropped without compositing, and
// 16-bit samples are reduced to 8 bits as round(v * 255 / 65535). Gamma and colour chunks are
// not applied.
StreamResult DecodePngStream(ByteSource& source, std::uint64_t size, const PreparePixels& prepare);
