// The bitmap's pixel memory: allocation of a black picture of a given size, checked in 64 bits
// before anything is allocated: the picture and what its caller will need beside it (the
// encoder's buffers) must fit in the limit its caller gives; the bitmap itself does not ask the
// system how much memory there is. Reading a BMP file into the bitmap is BmpReader.cpp's work.
#include "formats/Bitmap.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "system/Errors.h"
#include "formats/BmpReader.h"

void TBitmap::FreeDeleter::operator()(std::uint8_t* p) const noexcept
{
    std::free(p);
}

void TBitmap::SetSize(int width, int height, PixelMemory memory)
{
    Allocate(width, height, Fill::kBlack, memory);
    colourProfile_.clear();
}

void TBitmap::Allocate(int width, int height, Fill fill, PixelMemory memory)
{
    if (width < 0 || height < 0)
        throw EInvalidGraphic("Bitmap size cannot be negative");

    // Both factors are below 2^31, so the product of three fits in 64 bits.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * kBytesPerPixel;
    auto refusal = [&] {
        return EOutOfMemory("Not enough memory to read a picture of " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels");
    };
    // More than the process may use would only end with the system killing it, so such a
    // picture is refused before anything is allocated. Encoding it takes memory of its own.
    const std::uint64_t needed = bytes + memory.besideBytes;
    if (bytes > SIZE_MAX || needed < bytes || (memory.limitBytes != 0 && needed > memory.limitBytes))
        throw refusal();

    std::unique_ptr<std::uint8_t[], FreeDeleter> pixels;
    if (bytes != 0) {
        const auto size = static_cast<std::size_t>(bytes);
        pixels.reset(static_cast<std::uint8_t*>(fill == Fill::kBlack ? std::calloc(size, 1) : std::malloc(size)));
        if (!pixels)
            throw refusal();
    }
    pixels_ = std::move(pixels);
    width_ = width;
    height_ = height;
}

void TBitmap::Swap(TBitmap& other) noexcept
{
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(pixels_, other.pixels_);
    std::swap(colourProfile_, other.colourProfile_);
}

void TBitmap::LoadFromSource(ByteSource& source, const ReadLimits& limits, const PixelSizeHook& beforePixels)
{
    TBitmap loaded;
    ReadBmp(source, loaded, limits, beforePixels);
    Swap(loaded);
}
