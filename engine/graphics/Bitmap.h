// The bitmap: a picture held as 24-bit blue-green-red rows, top row first, each row exactly
// width * 3 bytes. The Windows BMP reader fills it (BmpReader.h); the JPEG encoder reads its
// rows directly, so no second copy of the pixels is ever made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ByteSource;

// Told a picture's width and height once its header has been read and checked, before any of
// its pixel memory is allocated; may throw to stop the load there. A job's encoder threads use
// it to wait until the picture's memory fits beside the other files in flight.
using PixelSizeHook = std::function<void(int width, int height)>;

class TBitmap {
public:
    TBitmap() = default;

    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }
    bool Empty() const noexcept { return width_ == 0 || height_ == 0; }

    // Row 0 is the top row; each row holds Width() pixels of blue, green, red.
    const std::uint8_t* ScanLine(int row) const noexcept { return pixels_.get() + RowOffset(row); }
    std::uint8_t* ScanLine(int row) noexcept { return pixels_.get() + RowOffset(row); }
    static constexpr std::size_t kBytesPerPixel = 3;
    std::size_t RowBytes() const noexcept { return static_cast<std::size_t>(width_) * kBytesPerPixel; }

    // Makes a black picture of the given size (0 x 0 gives an empty picture). Throws
    // EOutOfMemory when the pixel memory cannot be had: when width * height * 3 and what the
    // encoder takes for such a picture exceed the memory the process may use
    // (UsableMemory.h), or the system refuses it. Negative sizes throw EInvalidGraphic.
    void SetSize(int width, int height);

    // Reads a Windows BMP picture from the source, replacing this picture only on success.
    // A source of zero bytes gives an empty picture. Throws EInvalidGraphic (or EOutOfMemory)
    // with a message naming the cause, or what beforePixels throws.
    void LoadFromSource(ByteSource& source, const PixelSizeHook& beforePixels = {});

    // Exchanges the pictures of two bitmaps.
    void Swap(TBitmap& other) noexcept;

private:
    // The reader fills every pixel of an uncompressed picture itself, so it may skip the black.
    friend void ReadBmp(ByteSource& source, TBitmap& bitmap, const PixelSizeHook& beforePixels);
    enum class Fill { kBlack, kNone };
    void Allocate(int width, int height, Fill fill);

    std::size_t RowOffset(int row) const noexcept { return static_cast<std::size_t>(row) * RowBytes(); }

    int width_ = 0;
    int height_ = 0;
    // Pixel memory comes from calloc, so a fresh picture is black without touching every page.
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const noexcept;
    };
    std::unique_ptr<std::uint8_t[], FreeDeleter> pixels_;
};
