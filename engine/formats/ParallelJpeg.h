// One large picture encoded on several processors, giving exactly the bytes that libjpeg gives
// for it on one (the JPEG image object's settings, JPEGImage.h). The work is split twice:
//
// - Bands of whole iMCU rows (16 pixel rows in colour at 2 x 2 chroma sampling, 8 in grey):
//   each band goes through libjpeg's own colour conversion, downsampling, DCT and quantisation
//   on a thread of its own, and its quantised coefficients are taken as libjpeg hands them to
//   its entropy coder. Smoothing is never used by the encoding, and without it libjpeg computes
//   each iMCU row from its own pixel rows alone, so a band needs none of its neighbours' rows.
// - Segments of each scan's MCUs: the Huffman statistics of each segment are gathered on a
//   thread of its own and summed, the tables are built by libjpeg (jpeg_gen_optimal_table) in
//   progressive mode or are libjpeg's standard tables in baseline mode, and each segment is then
//   coded on a thread of its own from the state the one-pass coder would have at its start: the
//   bit position, the last DC value of each component, the pending end-of-band run and the
//   buffered correction bits of refinement scans. The segments are joined bit for bit.
//
// The markers before the first scan are libjpeg's; the frame, table and scan headers follow
// libjpeg's marker writer. Every joined segment is checked against the length its statistics
// predicted: a picture that fails any check is left to libjpeg alone (the call returns false).
// This header does not include jpeglib.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "formats/Bitmap.h"
#include "formats/EncoderSettings.h"
#include "formats/JPEGImage.h"

// What an encoding handed over between segments, for the tests that show each kind of
// hand-over is exercised.
struct ParallelReport {
    unsigned segments = 0;            // of all scans
    unsigned withDcPrediction = 0;    // segments that began with a last DC value other than 0
    unsigned withEobRun = 0;          // segments that began with an end-of-band run pending
    unsigned withCorrectionBits = 0;  // segments that began with correction bits buffered
    unsigned withBitOffset = 0;       // segments that began inside a byte
    unsigned runsCapped = 0;          // runs forced out at 0x7FFF blocks
    unsigned buffersFlushed = 0;      // runs forced out by more than 937 buffered bits
};

// Threads that their owner lends to an encoding while they have nothing else to do: the job's
// encoder pool lends its idle threads to the large pictures its threads encode. The owner
// decides which of its threads join the work, and when they leave it.
class ThreadLender {
public:
    virtual ~ThreadLender() = default;
    // The most threads it lends an encoding at once, the caller's not counted; 0 where it lends
    // none (the picture then goes to libjpeg alone).
    virtual unsigned Threads() const = 0;
    // The threads that have nothing to do at this moment; they may be given other work at once.
    virtual unsigned FreeThreads() const = 0;
    // Calls takeOne on the calling thread until it returns false, and meanwhile on up to most
    // of the lender's threads that are free or become free, each until takeOne returns false or
    // the lender wants the thread back; returns once no thread is in takeOne and none will be.
    // takeOne does one task of the work and returns whether there was one; it throws nothing.
    virtual void Share(unsigned most, const std::function<bool()>& takeOne) = 0;
};

struct ParallelEncoding {
    // Threads that compute bands and code segments, the caller's among them: the caller's thread
    // and those a lender gives, or the caller's and threads - 1 of the encoding's own.
    unsigned threads = 1;
    ThreadLender* lender = nullptr;
    // MCU rows a band holds and MCUs a segment holds; 0 lets the encoder choose.
    int bandMcuRows = 0;
    int segmentMcus = 0;

    // For the tests that show each state handed over at a segment's start is needed: the state
    // is dropped (taken as at the start of a scan), the checks that would catch it are skipped,
    // and the encoding is wrong.
    enum class Drop { kNothing, kDcPrediction, kEobRun, kCorrectionBits, kBitPosition };
    Drop drop = Drop::kNothing;

    // Filled in when given.
    ParallelReport* report = nullptr;
};

// The smallest pictures, in pixels, that are encoded in parallel: below them, starting the
// threads and splitting the work gains too little (measured on 15 idle processors: a
// progressive picture of 1,000 x 1,000 takes a quarter to a half of one thread's time; a
// baseline one gains nothing at 4,000,000 pixels, and takes 0.6 of one thread's time at
// 6,000,000 and 0.5 at 12,000,000).
constexpr std::uint64_t kParallelProgressiveMinPixels = 1'000'000;
constexpr std::uint64_t kParallelBaselineMinPixels = 8'000'000;

// Whether a picture of this size at these settings gains from being encoded on this many
// threads (with a lender, its Threads and the caller's at most). With a lender, a baseline
// picture pays only while at least
// kBaselineFreeThreadsThatPay of the lender's threads are free: on the caller's thread alone the
// parallel encoder takes twice libjpeg's time in baseline mode (a pass for the statistics, one for
// the codes), and less than libjpeg's in progressive mode (measured on 1920 x 1080 and 12,000 x
// 8,000: 0.8 to 0.85).
constexpr unsigned kBaselineFreeThreadsThatPay = 2;
bool ParallelEncodingPays(int width, int height, const EncoderSettings& settings, unsigned threads,
                          const ThreadLender* lender = nullptr);

// Memory the parallel encoder holds beside what EncoderBufferBytes counts for libjpeg, where it
// encodes a picture of this size at these settings on settings.Processors threads: in baseline
// mode the coefficients of a window of bands (in progressive mode libjpeg holds those of the
// whole picture as well). 0 where the picture goes to libjpeg alone.
std::uint64_t ParallelEncodingExtraBytes(int width, int height, const EncoderSettings& settings);

// Encodes the bitmap with the settings into data (which must be empty), as TJPEGImage does on
// one thread, colour profile included. Returns false, with data emptied, where the picture must
// go to libjpeg alone: memory for the coefficients could not be had, or a check failed. Throws
// EStopped when stop becomes true, and EJPEG for libjpeg's own errors.
bool CompressInParallel(const TBitmap& bitmap, const EncoderSettings& settings,
                        const ParallelEncoding& how, const std::atomic<bool>* stop,
                        TJPEGData& data);
