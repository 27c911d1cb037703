// The bitmap's pixel memory: allocation of a black picture of a given size, checked in 64 bits
// against the machine's physical memory before anything is allocated. Reading a BMP file into
// the bitmap is BmpReader.cpp's work.
#include "graphics/Bitmap.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "Errors.h"
#include "graphics/BmpReader.h"

namespace {

// Physical memory of the machine in bytes; 0 when the system does not say. Read once: asking
// costs a system call, and a job allocates a picture per file.
std::uint64_t PhysicalMemory() noexcept
{
    static const std::uint64_t bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0)
            return std::uint64_t{0};
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    }();
    return bytes;
}

}  // namespace

void TBitmap::FreeDeleter::operator()(std::uint8_t* p) const noexcept
{
    std::free(p);
}

void TBitmap::SetSize(int width, int height)
{
    Allocate(width, height, Fill::kBlack);
}

void TBitmap::Allocate(int width, int height, Fill fill)
{
    if (width < 0 || height < 0)
        throw EInvalidGraphic("Bitmap size cannot be negative");

    // Both factors are below 2^31, so the product of three fits in 64 bits.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * kBytesPerPixel;
    const std::uint64_t physical = PhysicalMemory();
    auto refusal = [&] {
        return EOutOfMemory("There is not enough memory for a picture of " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels");
    };
    // More than the machine's physical memory would only end with the system killing the
    // process, so such a picture is refused before anything is allocated.
    if (bytes > SIZE_MAX || (physical != 0 && bytes > physical))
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
}

void TBitmap::LoadFromSource(ByteSource& source, const PixelSizeHook& beforePixels)
{
    TBitmap loaded;
    ReadBmp(source, loaded, beforePixels);
    Swap(loaded);
}
