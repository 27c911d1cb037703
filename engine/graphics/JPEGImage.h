// The JPEG image object: holds the four encoder settings and a handed-over bitmap, encodes the
// bitmap with libjpeg into an in-memory JFIF stream and saves that stream to a file. This header
// does not include jpeglib.h; JPEGImage.cpp is the only file that does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Errors.h"
#include "graphics/Bitmap.h"

// A libjpeg failure: "JPEG error #N", N being libjpeg's message code (41: image too big).
class EJPEG : public EInvalidGraphic {
public:
    explicit EJPEG(int code);
    int Code() const noexcept { return code_; }

private:
    int code_;
};

// The compressed data of one picture: the encoded stream and its bookkeeping.
struct TJPEGData {
    std::vector<std::uint8_t> bytes;  // layout is the encoder's choice; see JPEGImage.cpp
    int width = 0;
    int height = 0;
    bool greyscale = false;
};

class TJPEGImage {
public:
    TJPEGImage();
    ~TJPEGImage();

    // Encoder settings, given once per job.
    bool Greyscale = false;
    bool ProgressiveEncoding = false;
    std::uint8_t Quality = 90;
    bool Smoothing = false;  // stored, never used by the encoding

    // Takes the bitmap (shared, never changed) and drops the compressed data.
    void Assign(std::shared_ptr<const TBitmap> bitmap);

    // Encodes the handed-over bitmap if no compressed data is held, then writes it to path
    // (see JPEGImage.cpp for how an existing file is replaced). Throws EJPEG, EFCreateError.
    void SaveToFile(const std::string& path);

    // Encodes the handed-over bitmap into the compressed data. No bitmap, or a width or height
    // of 0, gives 0 bytes and no error. Throws EJPEG.
    void CompressBitmap();

    const TJPEGData* Data() const { return data_.get(); }

private:
    std::shared_ptr<const TBitmap> bitmap_;
    std::unique_ptr<TJPEGData> data_;
};
