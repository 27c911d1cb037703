// The Windows BMP reader: makes a TBitmap of a BMP picture read from a byte source. See
// BmpReader.cpp for the variants it reads and those it refuses.
#pragma once

#include "formats/Bitmap.h"

class ByteSource;

// Reads the whole BMP picture of source and returns it. A source of zero bytes gives an empty
// picture. Once the headers are valid (for an embedded JPEG or PNG picture, once its own header
// is read), before the pixel memory is allocated, the picture's size is given to the limits'
// size check, then to beforePixels (when set); the memory check counts the limits' extra bytes
// against their memory limit. The rows are read straight into the returned bitmap's memory.
// Throws EInvalidGraphic naming the cause, EOutOfMemory, or EFOpenError on a read failure, or
// what the limits or beforePixels throw.
TBitmap ReadBmp(ByteSource& source, const ReadLimits& limits = {},
                const PixelSizeHook& beforePixels = {});
