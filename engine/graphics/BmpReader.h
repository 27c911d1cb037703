// The Windows BMP reader: fills a TBitmap from a byte source. See BmpReader.cpp for the
// variants it reads and those it refuses.
#pragma once

#include "graphics/Bitmap.h"

class ByteSource;

// Reads the whole BMP picture of source into bitmap. A source of zero bytes gives an empty
// picture. beforePixels (when set) is told the picture's size once the headers are valid, before
// the pixel memory is allocated. Throws EInvalidGraphic naming the cause, EOutOfMemory, or
// EFOpenError on a read failure, or what beforePixels throws. On failure bitmap holds an
// unspecified (but valid) picture.
void ReadBmp(ByteSource& source, TBitmap& bitmap, const PixelSizeHook& beforePixels = {});
