// The bitmap: a picture held as 24-bit blue-green-red rows, top row first, each row exactly
// width * 3 bytes, and the colour profile its pixels are given in (none for sRGB). It knows no
// file format: the Windows BMP reader (BmpReader.h) makes one of the picture's size and fills
// its rows in place, and the JPEG encoder reads them directly, so no second copy of the pixels
// is ever made. Nor does it know the encoder or the machine: what the encoder asks of a picture,
// and the memory it may take, reach the reader as ReadLimits from whoever loads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Told a picture's width and height once its header has been read and checked, before any of
// its pixel memory is allocated; may throw to stop the load there. A job's encoder threads use
// it to wait until the picture's memory fits beside the other files in flight.
using PixelSizeHook = std::function<void(int width, int height)>;

// The memory check of a picture's pixels, made before any of them is allocated: its 24-bit rows
// and besideBytes (what its user will need beside them) must fit in limitBytes together. A limit
// of 0 sets none: only memory that the system refuses stops the picture.
struct PixelMemory {
    std::uint64_t limitBytes = 0;
    std::uint64_t besideBytes = 0;
};

// What the one who loads a picture will do with it asks of its size, told to the reader before
// any pixel memory is allocated. Unset members ask nothing.
class ThreadLender;  // ParallelJpeg.h

struct ReadLimits {
    // Throws for a picture of a size that cannot go further (the JPEG encoder's limit:
    // CheckEncodableSize, JPEGImage.h).
    PixelSizeHook checkSize;
    // Memory that will be needed beside the picture's 24-bit rows for a picture of this size (the
    // encoder's buffers); the memory check counts it.
    std::function<std::uint64_t(int width, int height)> extraBytes;
    // The most memory, in bytes, that the picture's 24-bit rows and the extra bytes may take
    // together (a conversion gives the memory the process may use, UsableMemory.h). 0 sets no
    // limit of its own: only memory that the system refuses stops the picture.
    std::uint64_t memoryLimitBytes = 0;
    // Threads that may read a large picture's rows at once (ByteSource::ReadRowsInParallel):
    // readThreads of the reader's own (1: the reading thread alone), or, where readLender is
    // set, those it lends.
    unsigned readThreads = 1;
    ThreadLender* readLender = nullptr;

    // The memory check these limits make of a picture of this size, with alsoBeside, what the
    // reader itself needs beside the rows, counted as well.
    PixelMemory PixelMemoryOf(int width, int height, std::uint64_t alsoBeside = 0) const
    {
        return {.limitBytes = memoryLimitBytes,
                .besideBytes = (extraBytes ? extraBytes(width, height) : 0) + alsoBeside};
    }
};

class TBitmap {
public:
    // How a new picture's pixels start: black, or as the allocator gives them, for a reader
    // that writes every pixel itself.
    enum class Fill { kBlack, kNone };

    // An empty picture (0 x 0).
    TBitmap() = default;
    // A picture of the given size (a width or height of 0 gives no pixels) without a colour
    // profile. Throws EOutOfMemory when the pixel memory cannot be had: when it does not pass the
    // memory check, or the system refuses it. Negative sizes throw EInvalidGraphic.
    TBitmap(int width, int height, Fill fill, PixelMemory memory = {});

    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }
    bool Empty() const noexcept { return width_ == 0 || height_ == 0; }

    // Row 0 is the top row; each row holds Width() pixels of blue, green, red.
    const std::uint8_t* ScanLine(int row) const noexcept { return pixels_.get() + RowOffset(row); }
    std::uint8_t* ScanLine(int row) noexcept { return pixels_.get() + RowOffset(row); }
    static constexpr std::size_t kBytesPerPixel = 3;
    std::size_t RowBytes() const noexcept
    {
        return static_cast<std::size_t>(width_) * kBytesPerPixel;
    }

    // Replaces the picture by a black one of the given size, as the constructor makes it; on
    // failure the picture stays as it was.
    void SetSize(int width, int height, PixelMemory memory = {});

    // The ICC profile the pixels are given in, as the file held it; empty for none (sRGB).
    const std::vector<std::uint8_t>& ColourProfile() const noexcept { return colourProfile_; }
    void SetColourProfile(std::vector<std::uint8_t> profile) noexcept
    {
        colourProfile_ = std::move(profile);
    }

private:
    std::size_t RowOffset(int row) const noexcept
    {
        return static_cast<std::size_t>(row) * RowBytes();
    }

    int width_ = 0;
    int height_ = 0;
    // Pixel memory comes from calloc, so a fresh picture is black without touching every page.
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const noexcept;
    };
    std::unique_ptr<std::uint8_t[], FreeDeleter> pixels_;
    std::vector<std::uint8_t> colourProfile_;
};
