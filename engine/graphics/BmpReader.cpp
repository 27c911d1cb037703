// The Windows BMP reader (being written).
#include "graphics/BmpReader.h"

#include "Errors.h"
#include "graphics/Bitmap.h"

void ReadBmp(ByteSource&, TBitmap&)
{
    throw EInvalidGraphic("Bitmap image is not valid: the reader is not built yet");
}
