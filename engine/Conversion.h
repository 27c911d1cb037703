// One file in, one file out: loads a BMP source, hands its bitmap to the JPEG image object and
// saves the JPEG file. A job creates one ConversionStep, gives it the settings once, and calls
// ConvertBitmapFile for each source.
#pragma once

#include <cstdint>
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

private:
    std::unique_ptr<TPicture> picture_;
    std::unique_ptr<TJPEGImage> jpeg_;
};
