// The Windows BMP reader: fills a TBitmap from a byte source. See BmpReader.cpp for the
// variants it reads and those it refuses.
#pragma once

class ByteSource;
class TBitmap;

// Reads the whole BMP picture of source into bitmap. A source of zero bytes gives an empty
// picture. Throws EInvalidGraphic naming the cause, EOutOfMemory, or EFOpenError on a read
// failure. On failure bitmap holds an unspecified (but valid) picture.
void ReadBmp(ByteSource& source, TBitmap& bitmap);
