// The picture object: loads a picture file by name, choosing the reader by the file name's
// extension (the text after the last dot, letter case ignored). "bmp" is the only reader.
#pragma once

#include <memory>
#include <string>

#include "formats/Bitmap.h"

class TPicture {
public:
    // What the loaded pictures must fit, given to the reader (Bitmap.h); none by default.
    ReadLimits Limits;

    // Loads the file. On success the picture holds the new bitmap; on failure it keeps the one
    // it held before. Throws EInvalidGraphic for an unknown extension or an invalid picture,
    // EFOpenError when the file cannot be opened (or is not a regular file). beforePixels is
    // told the picture's size before its pixel memory is allocated (Bitmap.h).
    void LoadFromFile(const std::string& path, const PixelSizeHook& beforePixels = {});

    // Lets go of the bitmap, so that its memory goes once nobody else shares it.
    void Clear() noexcept { bitmap_.reset(); }

    // The bitmap most recently loaded; null before the first successful load. Shared with
    // whoever takes it over (the JPEG image object).
    std::shared_ptr<const TBitmap> Bitmap() const { return bitmap_; }

private:
    std::shared_ptr<const TBitmap> bitmap_;
};
