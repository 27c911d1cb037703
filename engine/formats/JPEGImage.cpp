// The JPEG image object. Encodes a 24-bit blue-green-red bitmap with libjpeg (the 6.2
// programming interface of libjpeg-turbo) into a JFIF stream held in memory, and hands that
// stream back for its caller to save. The settings are fixed: floating-point DCT,
// baseline-compatible quantisation tables scaled by Quality, libjpeg's standard progression when
// progressive, one greyscale component or YCbCr with 2 x 2 chroma sampling. Smoothing is kept
// but never used.
// A colour bitmap's ICC profile follows the JFIF marker as ICC_PROFILE (APP2) markers, as
// cjpeg -icc writes it; greyscale output carries none.
//
// No C++ exception ever travels through libjpeg's C frames: libjpeg's error exit jumps back to
// EncodeGuarded, which holds only trivially destructible locals and calls nothing that throws;
// the failure becomes an exception once libjpeg has been left.
#include "formats/JPEGImage.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "formats/EncoderParameters.h"
#include "formats/ParallelJpeg.h"

static_assert(JPEG_LIB_VERSION == 62, "the encoder is written against the libjpeg 6.2 interface");

EJPEG::EJPEG(int code) : EInvalidGraphic("JPEG error #" + std::to_string(code)), code_(code) {}

void CheckEncodableSize(int width, int height)
{
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        throw EJPEG(JERR_IMAGE_TOO_BIG);
}

std::uint64_t EncodingMemoryBesideRows(int width, int height, const EncoderSettings& settings)
{
    if (width <= 0 || height <= 0)
        return 0;
    // Far beyond any memory: the sums below could no longer be held in 64 bits.
    constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 48;
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (pixels > kMaxPixels)
        return UINT64_MAX;
    const std::uint64_t stream = pixels * TBitmap::kBytesPerPixel / 2;
    return EncoderBufferBytes(width, height, settings.Greyscale, settings.ProgressiveEncoding) +
           ParallelEncodingExtraBytes(width, height, settings) + stream;
}

ReadLimits EncoderReadLimits(const EncoderSettings& settings)
{
    ReadLimits limits;
    limits.checkSize = CheckEncodableSize;
    limits.extraBytes = [settings](int width, int height) {
        return EncodingMemoryBesideRows(width, height, settings);
    };
    return limits;
}

std::uint64_t EncoderBufferBytes(int width, int height, bool greyscale, bool progressive)
{
    // libjpeg keeps a coefficient (JCOEF, 2 bytes) for each of the 64 samples of a block.
    constexpr std::uint64_t kBlockBytes = DCTSIZE2 * sizeof(JCOEF);
    // Colour: an MCU of 16 x 16 pixels holds four luminance blocks and one of each chroma;
    // greyscale: an MCU is one block of 8 x 8.
    const std::uint64_t mcuSize = greyscale ? DCTSIZE : 2 * DCTSIZE;
    const std::uint64_t blocksPerMcu = greyscale ? 1 : 6;
    const std::uint64_t mcusAcross = (std::uint64_t(std::max(width, 0)) + mcuSize - 1) / mcuSize;
    const std::uint64_t mcusDown = (std::uint64_t(std::max(height, 0)) + mcuSize - 1) / mcuSize;
    const std::uint64_t mcuRowBytes = mcusAcross * blocksPerMcu * kBlockBytes;
    // Besides the coefficients, one row of MCUs of samples for each step before the DCT.
    const std::uint64_t sampleRowBytes = mcusAcross * mcuSize * mcuSize * (greyscale ? 1 : 3) * 2;
    const std::uint64_t coefficients = progressive ? mcuRowBytes * mcusDown : mcuRowBytes;
    return coefficients + sampleRowBytes;
}

std::size_t TJPEGData::Size() const noexcept
{
    if (blocks_.empty())
        return 0;
    return (blocks_.size() - 1) * kBlockSize + lastBlockUsed_;
}

std::vector<std::span<const std::uint8_t>> TJPEGData::Pieces() const
{
    std::vector<std::span<const std::uint8_t>> pieces;
    pieces.reserve(blocks_.size());
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const std::size_t used = i + 1 < blocks_.size() ? kBlockSize : lastBlockUsed_;
        if (used > 0)
            pieces.emplace_back(blocks_[i].get(), used);
    }
    return pieces;
}

std::vector<std::uint8_t> TJPEGData::Bytes() const
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(Size());
    for (const auto piece : Pieces())
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

std::uint8_t* TJPEGData::AppendBlock() noexcept
{
    try {
        blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    lastBlockUsed_ = 0;
    return blocks_.back().get();
}

void TJPEGData::SetLastBlockUsed(std::size_t used) noexcept
{
    lastBlockUsed_ = std::min(used, kBlockSize);
}

void ApplyEncoderParameters(jpeg_compress_struct& cinfo, int width, int height, int quality,
                            bool greyscale, bool progressive)
{
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    // The bitmap's pixels are blue, green, red: they go to libjpeg unchanged.
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (greyscale)
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    // After the colour space, so that the scan script fits the number of components.
    if (progressive)
        jpeg_simple_progression(&cinfo);
}

namespace {

// libjpeg sees the first member only; the jump buffer rides behind it.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool stopped;  // the jump came from a stop request, not from an error
};

// libjpeg calls its progress monitor after every band of rows, in the scan phase and in each
// pass of jpeg_finish_compress; a stop request ends the encoding there.
struct StopMonitor {
    jpeg_progress_mgr pub;
    const std::atomic<bool>* stop;
};

struct Destination {
    jpeg_destination_mgr pub;
    TJPEGData* data;
};

// What one encoding needs besides the libjpeg records.
struct EncodeRequest {
    const TBitmap* bitmap;
    int quality;
    bool greyscale;
    bool progressive;
    jpeg_progress_mgr* progress;  // null for none
};

// Rows handed to jpeg_write_scanlines per call: one MCU row of 2 x 2 sampled colour.
constexpr JDIMENSION kRowsPerCall = 16;

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void CheckStop(j_common_ptr cinfo)
{
    const auto* monitor = reinterpret_cast<StopMonitor*>(cinfo->progress);
    if (monitor->stop->load(std::memory_order_relaxed)) {
        reinterpret_cast<ErrorManager*>(cinfo->err)->stopped = true;
        cinfo->err->error_exit(cinfo);
    }
}

// Warnings and trace messages are dropped.
void DropMessage(j_common_ptr) {}
void DropEmittedMessage(j_common_ptr, int) {}

// Gives libjpeg a fresh block of the compressed data to fill; a block that cannot be had is
// libjpeg's own out-of-memory error.
void GiveNextBlock(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    std::uint8_t* block = dest->data->AppendBlock();
    if (block == nullptr) {
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    dest->pub.next_output_byte = block;
    dest->pub.free_in_buffer = TJPEGData::kBlockSize;
}

void InitDestination(j_compress_ptr cinfo)
{
    GiveNextBlock(cinfo);
}

// Called with a full block; it is already part of the data.
boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    GiveNextBlock(cinfo);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->data->SetLastBlockUsed(TJPEGData::kBlockSize - dest->pub.free_in_buffer);
}

// Runs every libjpeg call of one encoding. Returns false when libjpeg's error exit jumped back
// here; the message code is then in the error manager. The record is destroyed by the caller.
bool EncodeGuarded(jpeg_compress_struct& cinfo, ErrorManager& err, Destination& dest,
                   const EncodeRequest& request) noexcept
{
    if (setjmp(err.jump))
        return false;

    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.pub;
    cinfo.progress = request.progress;

    const TBitmap* bitmap = request.bitmap;
    if (bitmap == nullptr || bitmap->Empty())
        return true;

    ApplyEncoderParameters(cinfo, bitmap->Width(), bitmap->Height(), request.quality,
                           request.greyscale, request.progressive);

    jpeg_start_compress(&cinfo, TRUE);
    const std::vector<std::uint8_t>& profile = bitmap->ColourProfile();
    if (!request.greyscale && !profile.empty())
        jpeg_write_icc_profile(&cinfo, profile.data(), static_cast<unsigned>(profile.size()));
    JSAMPROW rows[kRowsPerCall];
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION first = cinfo.next_scanline;
        const JDIMENSION count = std::min(kRowsPerCall, cinfo.image_height - first);
        // libjpeg only reads the rows it is given.
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(bitmap->ScanLine(static_cast<int>(first + i)));
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

std::string NotEnoughMemoryMessage(const TBitmap* bitmap)
{
    if (bitmap == nullptr)
        return "Not enough memory to encode the picture";
    return "Not enough memory to encode a picture of " + std::to_string(bitmap->Width()) + " x " +
           std::to_string(bitmap->Height()) + " pixels";
}

// Whether the parallel encoder gives the bytes that this process's libjpeg gives: checked once,
// on a small picture in every mode with bands of one MCU row and segments of a few MCUs. Where
// it does not (a libjpeg whose coders differ from the one the tests prove it against), every
// picture goes to libjpeg alone.
bool ParallelEncoderAgrees()
{
    static const bool agrees = [] {
        try {
            auto bitmap = std::make_shared<TBitmap>();
            bitmap->SetSize(61, 37);
            std::uint32_t state = 1;
            for (int y = 0; y < bitmap->Height(); ++y)
                for (int x = 0; x < 3 * bitmap->Width(); ++x) {
                    state = state * 1664525u + 1013904223u;
                    bitmap->ScanLine(y)[x] =
                        static_cast<std::uint8_t>((x * 4 + y * 3) + static_cast<int>(state >> 27));
                }
            for (bool greyscale : {false, true})
                for (bool progressive : {false, true}) {
                    TJPEGImage one;
                    one.Greyscale = greyscale;
                    one.ProgressiveEncoding = progressive;
                    one.Quality = 90;
                    one.Assign(bitmap);
                    one.CompressBitmap();
                    ParallelEncoding how;
                    how.threads = 2;
                    how.bandMcuRows = 1;
                    how.segmentMcus = 3;
                    TJPEGData data;
                    if (!CompressInParallel(*bitmap, one, how, nullptr, data) ||
                        data.Bytes() != one.Data()->Bytes())
                        return false;
                }
            return true;
        } catch (...) {
            return false;
        }
    }();
    return agrees;
}

}  // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Assign(std::shared_ptr<const TBitmap> bitmap)
{
    data_.reset();
    bitmap_ = std::move(bitmap);
}

void TJPEGImage::CompressBitmap()
{
    data_.reset();
    try {
        data_ = std::make_unique<TJPEGData>();
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(NotEnoughMemoryMessage(bitmap_.get()));
    }
    if (bitmap_ && !bitmap_->Empty()) {
        data_->width = bitmap_->Width();
        data_->height = bitmap_->Height();
        data_->greyscale = Greyscale;
        // A large picture on several processors; where the parallel encoder cannot prove its
        // bytes, libjpeg encodes it alone below.
        if (ParallelEncodingPays(bitmap_->Width(), bitmap_->Height(), *this, Processors, Lender) &&
            ParallelEncoderAgrees()) {
            ParallelEncoding how;
            how.threads = Processors;
            how.lender = Lender;
            bool done = false;
            try {
                done = CompressInParallel(*bitmap_, *this, how, StopRequest, *data_);
            } catch (const EStopped&) {
                data_.reset();
                throw;
            }
            if (done)
                return;
            data_->width = bitmap_->Width();
            data_->height = bitmap_->Height();
            data_->greyscale = Greyscale;
        }
    }

    ErrorManager err{};
    jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.output_message = DropMessage;
    err.pub.emit_message = DropEmittedMessage;

    // Zeroed, so that destroying it is safe however early the creation failed.
    jpeg_compress_struct cinfo{};
    cinfo.err = &err.pub;

    StopMonitor monitor{};
    monitor.pub.progress_monitor = CheckStop;
    monitor.stop = StopRequest;

    Destination dest{};
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    dest.data = data_.get();

    const EncodeRequest request{bitmap_.get(), Quality, Greyscale, ProgressiveEncoding,
                                StopRequest != nullptr ? &monitor.pub : nullptr};
    const bool encoded = EncodeGuarded(cinfo, err, dest, request);
    jpeg_destroy_compress(&cinfo);

    if (!encoded) {
        if (err.stopped) {
            data_.reset();
            throw EStopped();
        }
        if (err.pub.msg_code == JERR_OUT_OF_MEMORY)
            throw EOutOfMemory(NotEnoughMemoryMessage(bitmap_.get()));
        throw EJPEG(err.pub.msg_code);
    }
}

const TJPEGData& TJPEGImage::CompressedData()
{
    if (!data_)
        CompressBitmap();
    return *data_;
}
