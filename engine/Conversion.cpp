// One file in, one file out. The job's ConversionStep holds the picture object and the JPEG
// image object for the whole job, so every file is encoded with the settings given once at
// set-up. A failure leaves the output path as it was (OutputFile.h) and propagates unchanged.
#include "Conversion.h"

ConversionStep::ConversionStep(const EncoderSettings& settings)
    : picture_(std::make_unique<TPicture>()), jpeg_(std::make_unique<TJPEGImage>())
{
    jpeg_->Greyscale = settings.Greyscale;
    jpeg_->ProgressiveEncoding = settings.ProgressiveEncoding;
    jpeg_->Quality = settings.Quality;
    jpeg_->Smoothing = settings.Smoothing;
}

ConversionStep::~ConversionStep()
{
    picture_.reset();
    jpeg_.reset();
}

void ConversionStep::ConvertBitmapFile(const std::string& source, const std::string& output)
{
    // The previous file's bitmap and stream go before the next picture is read, so that a job
    // never holds two pictures at once.
    jpeg_->Assign(nullptr);
    picture_->LoadFromFile(source);
    jpeg_->Assign(picture_->Bitmap());
    jpeg_->SaveToFile(output);
}
