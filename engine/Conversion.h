// One file in, one file out: loads a BMP source, hands its bitmap to the JPEG image object and
// saves the JPEG file. A job creates one ConversionStep, gives it the settings once, and calls
// ConvertBitmapFile for each source.
//
// The conversion also comes in two halves, for jobs that encode on several threads: each
// encoder thread has a ConversionStep of its own and calls EncodeBitmapFile (source to JPEG
// bytes in memory); the job thread saves each result with SaveEncodedPicture, in list order.
// Together the halves write the same bytes and raise the same error as ConvertBitmapFile.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "graphics/JPEGImage.h"
#include "graphics/Picture.h"

struct EncoderSettings {
    bool Greyscale = false;
    bool ProgressiveEncoding = true;
    std::uint8_t Quality = 100;
    bool Smoothing = false;
};

// A source loaded and encoded in memory, or the error that stopped it. The errors are kept
// apart because saving meets them at different points: a load error before the output path is
// checked, an encoding error after.
struct EncodedPicture {
    std::unique_ptr<TJPEGData> data;  // set when both halves succeeded
    std::exception_ptr loadError;
    std::exception_ptr encodeError;

    // Memory the result holds until it is saved.
    std::uint64_t HeldBytes() const noexcept;
};

// Memory that loading and encoding a picture of this size needs at most, in bytes, roughly:
// its 24-bit rows, the coefficients libjpeg keeps for the whole picture in progressive mode,
// and room for the JPEG stream being built.
std::uint64_t EncodingMemoryEstimate(int width, int height, const EncoderSettings& settings);

class ConversionStep {
public:
    // Job set-up: creates the picture object and the JPEG image object and gives the JPEG
    // image object the settings in the order Greyscale, ProgressiveEncoding, Quality, Smoothing.
    explicit ConversionStep(const EncoderSettings& settings);
    // Job end: frees the picture object, then the JPEG image object.
    ~ConversionStep();
    ConversionStep(const ConversionStep&) = delete;
    ConversionStep& operator=(const ConversionStep&) = delete;

    // Throws on any failure (Errors.h); the output is then left as it was.
    void ConvertBitmapFile(const std::string& source, const std::string& output);

    // The first half: loads and encodes source, keeping no picture afterwards. Errors are kept
    // in the result, never thrown; beforePixels is told the picture's size before its pixels
    // are allocated (what it throws becomes the load error).
    EncodedPicture EncodeBitmapFile(const std::string& source, const PixelSizeHook& beforePixels);

private:
    std::unique_ptr<TPicture> picture_;
    std::unique_ptr<TJPEGImage> jpeg_;
};

// The second half: replaces output with the encoded bytes, whole or not at all (OutputFile.h),
// or throws the error the first half kept, as ConvertBitmapFile would have.
void SaveEncodedPicture(const EncodedPicture& encoded, const std::string& output);
