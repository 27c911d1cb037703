// One file in, one file out. The job's ConversionStep holds the picture object and the JPEG
// image object for the whole job, so every file is encoded with the settings given once at
// set-up; the reader learns from it what the encoder asks and how much memory the process may
// use. The save writes the stream that the JPEG image object hands back through OutputFile.h,
// checking the output path before the encoding. A failure leaves the output path as it was and
// propagates unchanged.
#include "conversion/Conversion.h"

#include <cstdint>
#include <new>

#include "system/Errors.h"
#include "system/UsableMemory.h"

std::unique_ptr<PendingOutputFile> SaveJpegToPendingFile(TJPEGImage& jpeg,
                                                         const OutputDirectory& dir,
                                                         const std::string& path, DataSync sync)
{
    try {
        const OutputFound found = CheckOutputWritable(dir, path);
        const TJPEGData& data = jpeg.CompressedData();
        return std::make_unique<PendingOutputFile>(dir, path, data.Pieces(), sync, found);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Not enough memory to save the file");
    }
}

std::uint64_t EncodingMemoryEstimate(int width, int height, const EncoderSettings& settings)
{
    const std::uint64_t beside = EncodingMemoryBesideRows(width, height, settings);
    if (beside == 0 || beside == UINT64_MAX)
        return beside;
    // Both sides are below 2^31, so the rows fit in 64 bits beside the rest.
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
               TBitmap::kBytesPerPixel +
           beside;
}

ConversionStep::ConversionStep(const EncoderSettings& settings)
    : picture_(std::make_unique<TPicture>()), jpeg_(std::make_unique<TJPEGImage>())
{
    // Member by member, in the order the record declares them.
    static_cast<EncoderSettings&>(*jpeg_) = settings;
    picture_->Limits = EncoderReadLimits(settings);
    picture_->Limits.memoryLimitBytes = UsableMemoryBytes();
}

ConversionStep::~ConversionStep()
{
    picture_.reset();
    jpeg_.reset();
}

PreparedOutput ConversionStep::PrepareBitmapFile(const std::string& source,
                                                 const OutputDirectory& dir,
                                                 const std::string& output,
                                                 const PixelSizeHook& beforePixels,
                                                 const std::atomic<bool>* stop, DataSync sync,
                                                 ThreadLender* lender)
{
    PreparedOutput prepared;
    jpeg_->StopRequest = stop;
    jpeg_->Lender = lender;
    // A large picture's rows are read on the threads its encoding may have: those of the lender
    // where one is given, else threads of the reader's own.
    picture_->Limits.readThreads = lender != nullptr ? 1 : jpeg_->Processors;
    picture_->Limits.readLender = lender;
    try {
        jpeg_->Assign(nullptr);
        picture_->LoadFromFile(source, beforePixels);
        jpeg_->Assign(picture_->Bitmap());
        prepared.file = SaveJpegToPendingFile(*jpeg_, dir, output, sync);
    } catch (...) {
        prepared.error = std::current_exception();
    }
    // The lender lends to this file alone (an encoder pool's admission ends with the file).
    jpeg_->Lender = nullptr;
    picture_->Limits.readLender = nullptr;
    return prepared;
}

void ConversionStep::ReleasePicture() noexcept
{
    jpeg_->Assign(nullptr);
    picture_->Clear();
}

int PublishPreparedOutput(PreparedOutput& prepared)
{
    if (prepared.error)
        std::rethrow_exception(prepared.error);
    return prepared.file->Publish();
}
