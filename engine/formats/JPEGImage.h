// The JPEG image object: holds the four encoder settings and a handed-over bitmap, encodes the
// bitmap with libjpeg into an in-memory JFIF stream and hands that stream back. It writes no
// file: saving the stream is the work of whoever encodes. This header does not include
// jpeglib.h; JPEGImage.cpp and its parallel encoder ParallelJpeg.cpp are the only encoders that
// do (EmbeddedStreams.cpp decodes with it).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formats/Bitmap.h"
#include "formats/EncoderSettings.h"
#include "system/Errors.h"

class ThreadLender;  // ParallelJpeg.h

// A libjpeg failure: "JPEG error #N", N being libjpeg's message code (41: image too big).
class EJPEG : public EInvalidGraphic {
public:
    explicit EJPEG(int code);
    int Code() const noexcept { return code_; }

private:
    int code_;
};

// Throws EJPEG with libjpeg's code for an image too big (41) when the JPEG format cannot hold
// a picture of this size: more than 65500 pixels across or down.
void CheckEncodableSize(int width, int height);

// The memory the encoder takes beside the bitmap for a picture of this size: in progressive
// mode the coefficients of the whole picture (about as much as the bitmap for colour), in
// baseline mode buffers of one row of 8 x 8 or 16 x 16 blocks.
std::uint64_t EncoderBufferBytes(int width, int height, bool greyscale, bool progressive);

// The most that any of the four settings takes: progressive colour.
inline std::uint64_t LargestEncoderBufferBytes(int width, int height)
{
    return EncoderBufferBytes(width, height, false, true);
}

// The memory that encoding a picture of this size takes at these settings beside its 24-bit
// rows: the encoder's buffers (the parallel encoder's among them, on settings.Processors
// threads) and room for the JPEG stream being built (even at quality 100 a
// photograph's stream stays well below half its 24-bit size). UINT64_MAX for a size beyond any
// memory. This is the one estimate of a picture's memory: the reader's check counts it, and a
// job admits a file with it and its rows (EncodingMemoryEstimate, Conversion.h).
std::uint64_t EncodingMemoryBesideRows(int width, int height, const EncoderSettings& settings);

// The settings that take the most memory: progressive colour.
inline EncoderSettings MostDemandingSettings()
{
    EncoderSettings settings;
    settings.ProgressiveEncoding = true;
    return settings;
}

// What the encoder asks of a picture before it is read: CheckEncodableSize, and room for
// EncodingMemoryBesideRows at these settings beside its pixels. Whoever loads pictures for the
// encoder gives these to the reader (Bitmap.h), with the memory limit of its own: these set none.
ReadLimits EncoderReadLimits(const EncoderSettings& settings = MostDemandingSettings());

// The compressed data of one picture: the encoded stream and its bookkeeping (which does not
// reach the file). The stream is kept as a list of fixed-size blocks that the encoder fills in
// place, so it grows without ever being copied or reallocated as one piece.
class TJPEGData {
public:
    static constexpr std::size_t kBlockSize = 4096;

    int width = 0;
    int height = 0;
    bool greyscale = false;

    // Number of bytes in the stream.
    std::size_t Size() const noexcept;
    // The stream as consecutive pieces, first byte first; no piece is empty.
    std::vector<std::span<const std::uint8_t>> Pieces() const;
    // A contiguous copy of the stream.
    std::vector<std::uint8_t> Bytes() const;

    // For the encoder's destination: adds a block of kBlockSize bytes and returns it, or null
    // when no memory can be had. Every earlier block counts as full; the new one as empty until
    // SetLastBlockUsed says how much of it holds data.
    std::uint8_t* AppendBlock() noexcept;
    // How many bytes of the last block hold data.
    void SetLastBlockUsed(std::size_t used) noexcept;
    // The block at index (0 the first) as AppendBlock gave it, for an encoder that fills the
    // blocks it has added out of order, from several threads.
    std::uint8_t* BlockAt(std::size_t index) noexcept { return blocks_[index].get(); }

private:
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t lastBlockUsed_ = 0;
};

// The encoder settings (EncoderSettings.h) are the object's own fields, given once per job.
class TJPEGImage : public EncoderSettings {
public:
    TJPEGImage();
    ~TJPEGImage();

    // Takes the bitmap (shared, never changed; null for none) and drops the compressed data.
    void Assign(std::shared_ptr<const TBitmap> bitmap);

    // Encodes the handed-over bitmap into new compressed data, with the bitmap's colour profile
    // as ICC_PROFILE markers unless Greyscale (a colour profile does not describe grey). No
    // bitmap, or a width or height of 0, gives 0 bytes and no error. Throws EJPEG, or EOutOfMemory
    // when the encoder's memory cannot be had; the compressed data then holds whatever was encoded
    // before the failure. With Processors above 1, a large picture is encoded on that many
    // threads (ParallelJpeg.h), with the same bytes; where that encoder cannot prove its bytes,
    // or its memory cannot be had, libjpeg encodes the picture alone.
    void CompressBitmap();

    // Null until CompressBitmap has run for the current bitmap.
    const TJPEGData* Data() const { return data_.get(); }

    // The compressed data of the handed-over bitmap, encoded first (CompressBitmap) when none is
    // held, as a save needs it. Throws as CompressBitmap does. The data stays until the next
    // hand-over or encoding.
    const TJPEGData& CompressedData();

    // When set and it becomes true, an encoding under way ends at its next band of rows (or of
    // a progressive scan) with EStopped; the compressed data is then dropped.
    const std::atomic<bool>* StopRequest = nullptr;

    // When set, a large picture's encoding runs on the threads this lender gives it
    // (ParallelJpeg.h) instead of threads of its own, Processors of them at most.
    ThreadLender* Lender = nullptr;

private:
    std::shared_ptr<const TBitmap> bitmap_;
    std::unique_ptr<TJPEGData> data_;
};
