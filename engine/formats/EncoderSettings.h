// The four encoder settings of a conversion job, in the one record that goes from the job's
// worker (whose fields they are) to the JPEG image object (which encodes with them). They are
// given to the JPEG image object once, at job set-up, in the order they are declared here:
// Greyscale, ProgressiveEncoding, Quality, Smoothing. Like every field of a new worker they
// start as false and 0; the settings dialog gives the user's values. Processors is no setting of
// the user's: how many processors one encoding may use (the bytes are the same on any number).
#pragma once

#include <cstdint>

struct EncoderSettings {
    bool Greyscale = false;
    bool ProgressiveEncoding = false;
    std::uint8_t Quality = 0;  // 0 to 100, libjpeg's quality factor
    bool Smoothing = false;    // stored and handed on, never used by the encoding
    unsigned Processors = 1;   // above 1, a large picture is encoded in parallel (ParallelJpeg.h)
};
