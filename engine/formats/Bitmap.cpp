// The bitmap's pixel memory: allocation of a picture of a given size, checked in 64 bits before
// anything is allocated: the picture and what its caller will need beside it (the encoder's
// buffers) must fit in the limit its caller gives; the bitmap itself does not ask the system how
// much memory there is. It reads no file: BmpReader.cpp makes bitmaps of BMP files.
#include "formats/Bitmap.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "system/Errors.h"

void TBitmap::FreeDeleter::operator()(std::uint8_t* p) const noexcept
{
    std::free(p);
}

TBitmap::TBitmap(int width, int height, Fill fill, PixelMemory memory)
{
    if (width < 0 || height < 0)
        throw EInvalidGraphic("Bitmap size cannot be negative");

    // Both factors are below 2^31, so the product of three fits in 64 bits.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * kBytesPerPixel;
    auto refusal = [&] {
        return EOutOfMemory("Not enough memory to read a picture of " + std::to_string(width) +
                            " x " + std::to_string(height) + " pixels");
    };
    // More than the process may use would only end with the system killing it, so such a
    // picture is refused before anything is allocated. Encoding it takes memory of its own.
    const std::uint64_t needed = bytes + memory.besideBytes;
    if (bytes > SIZE_MAX || needed < bytes ||
        (memory.limitBytes != 0 && needed > memory.limitBytes))
        throw refusal();

    if (bytes != 0) {
        const auto size = static_cast<std::size_t>(bytes);
        pixels_.reset(static_cast<std::uint8_t*>(fill == Fill::kBlack ? std::calloc(size, 1)
                                                                      : std::malloc(size)));
        if (!pixels_)
            throw refusal();
    }
    width_ = width;
    height_ = height;
}

void TBitmap::SetSize(int width, int height, PixelMemory memory)
{
    *this = TBitmap(width, height, Fill::kBlack, memory);
}
