// One file in, one file out: loads a BMP source, hands its bitmap to the JPEG image object and
// saves the stream that object encodes as the JPEG file (OutputFile.h), in two halves. Each
// encoder of a job (the job thread's own, and one for each thread of its pool) has a
// ConversionStep of its own, given the job's settings once, and prepares each of its sources
// into a temporary file (PrepareBitmapFile); the job thread publishes the prepared file under
// its name (PublishPreparedOutput). The halves write the same bytes and raise the same error on
// whichever thread each runs, which is what a job on the pool builds on (ConvertThread.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "formats/EncoderSettings.h"
#include "formats/JPEGImage.h"
#include "formats/Picture.h"
#include "system/OutputFile.h"

// A source converted into a complete temporary file beside its output, or the error that
// stopped it on the way.
struct PreparedOutput {
    std::unique_ptr<PendingOutputFile> file;  // set when there was no error
    std::exception_ptr error;
};

// The save of the JPEG image object's stream: checks that path, an output in dir, may be
// written, encodes the handed-over bitmap if the object holds no compressed data, then writes
// the complete stream to a temporary file in dir that waits for the caller to publish it
// (OutputFile.h), its data synced at once or, with DataSync::kInAGroup, with a group of files.
// On any failure an existing file is left as it was and no new file appears. Throws
// EFCreateError, EJPEG, EOutOfMemory.
std::unique_ptr<PendingOutputFile> SaveJpegToPendingFile(TJPEGImage& jpeg,
                                                         const OutputDirectory& dir,
                                                         const std::string& path,
                                                         DataSync sync = DataSync::kNow);

// Memory that loading and encoding a picture of this size needs at most, in bytes, roughly:
// its 24-bit rows and what the encoder takes beside them (EncodingMemoryBesideRows: in
// progressive mode the coefficients of the whole picture, and room for the JPEG stream). The
// reader's memory check counts the same figure.
std::uint64_t EncodingMemoryEstimate(int width, int height, const EncoderSettings& settings);

class ConversionStep {
public:
    // Job set-up: creates the picture object and the JPEG image object, gives the JPEG image
    // object the settings in their order (EncoderSettings.h), and the picture object the
    // encoder's limits at these settings (EncoderReadLimits) and the memory the process may use
    // (UsableMemoryBytes) as the limit of a picture's memory.
    explicit ConversionStep(const EncoderSettings& settings);
    // Job end: frees the picture object, then the JPEG image object.
    ~ConversionStep();
    ConversionStep(const ConversionStep&) = delete;
    ConversionStep& operator=(const ConversionStep&) = delete;

    // The first half: loads source and saves its JPEG stream into a temporary file in dir that
    // waits to be published as output, a file in dir (SaveJpegToPendingFile, which checks
    // output before the encoding). The error is kept in the result, never thrown; beforePixels is
    // told the picture's size before its pixels are allocated (what it throws becomes the error).
    // Once stop (if given) is set, the encoding ends at its next band of rows with EStopped. sync
    // says when the data of an unnamed temporary file is made durable (OutputFile.h). A large
    // picture is read and encoded on the threads the lender (if given) lends it
    // (ReadLimits::readLender, TJPEGImage::Lender); without one, on threads of their own, as many
    // as the settings' Processors. The picture and its stream stay until the next file is
    // loaded, or until ReleasePicture. dir must outlive the result.
    PreparedOutput PrepareBitmapFile(const std::string& source, const OutputDirectory& dir,
                                     const std::string& output, const PixelSizeHook& beforePixels,
                                     const std::atomic<bool>* stop = nullptr,
                                     DataSync sync = DataSync::kNow,
                                     ThreadLender* lender = nullptr);
    // Lets go of the last file's picture and stream now.
    void ReleasePicture() noexcept;

private:
    std::unique_ptr<TPicture> picture_;
    std::unique_ptr<TJPEGImage> jpeg_;
};

// The second half: makes the prepared file appear under its output path, or throws the error
// that the first half kept (Errors.h); the output is then left as it was. Returns 0, or the
// error with which the output's file system refused to sync it (PendingOutputFile::Publish).
int PublishPreparedOutput(PreparedOutput& prepared);
