// The parallel encoder of one large picture (ParallelJpeg.h). Its entropy coders follow
// libjpeg-turbo's jchuff.c (baseline) and jcphuff.c (progressive) symbol for symbol and bit for
// bit; the frame and scan headers follow its jcmarker.c. What each segment of a scan needs of
// the scan before it:
//
// - baseline and DC first scans: the last DC value of each component (point-transformed), read
//   straight from the coefficients of the MCU before the segment;
// - AC first and AC refinement scans: the pending end-of-band run and the count of buffered
//   correction bits. A block with a coefficient that carries a symbol (AC first: any nonzero
//   after the point transform; refinement: one that becomes nonzero) emits the pending run,
//   so the state after it depends on that block alone; every other block adds one to the run
//   and its correction bits to the buffer, and the run is forced out when it reaches 0x7FFF or
//   the buffer holds more than 937 bits. The statistics pass counts each segment from its first
//   symbol block on, noting the correction bits of the blocks before it and the state at its
//   end; a serial pass over the segment ends replays the forced flushes from the scan's start,
//   giving each segment its entry state and the symbols its first blocks emit. The correction
//   bits themselves are read again from the blocks of the pending run;
// - every scan: the bit position, from the lengths the statistics give; each segment's written
//   length is checked against it.
//
// The segments of a scan are joined by OR-ing the byte shared at each boundary and stuffing it
// when it is 0xFF; every other byte was stuffed by the thread that wrote it.
#include "formats/ParallelJpeg.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <jerror.h>
#include <jpeglib.h>
// libjpeg's own record of its entropy coder's entry points: a band's coefficients are taken
// where libjpeg hands them to the coder. Where the development package lacks jpegint.h, the
// record is declared as libjpeg 6.2 lays it out.
#if __has_include(<jpegint.h>)
#include <jpegint.h>
#else
struct jpeg_entropy_encoder {
    void (*start_pass)(j_compress_ptr cinfo, boolean gather_statistics);
    boolean (*encode_mcu)(j_compress_ptr cinfo, JBLOCKROW* MCU_data);
    void (*finish_pass)(j_compress_ptr cinfo);
};
#endif

#include "formats/EncoderParameters.h"
#include "system/Errors.h"
#include "system/Thread.h"

// libjpeg's builder of optimal Huffman tables (jchuff.c), exported by the library but declared
// in none of its installed headers.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace {

// Natural-order position of the k-th coefficient in zig-zag order.
constexpr std::array<int, DCTSIZE2> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// jcphuff.c: the correction bits it can buffer, and the most a buffer may hold after a block
// without forcing the pending run out.
constexpr unsigned kMaxCorrectionBits = 1000;
constexpr unsigned kMostBufferedBits = kMaxCorrectionBits - DCTSIZE2 + 1;
constexpr unsigned kLongestEobRun = 0x7FFF;

// Baseline pictures are coded window by window: bands of this many MCU rows, this many bands a
// thread in a window (Encode).
constexpr int kBaselineBandMcuRows = 2;
constexpr int kBaselineBandsPerThread = 2;

// Thrown inside the encoder where a check fails; the picture then goes to libjpeg alone.
struct NotProved {};

// ---------------------------------------------------------------------------------------------
// Threads of one encoding: Run hands out tasks 0 .. count-1 and returns when all have ended.
// The threads are the caller's and those a lender gives for each Run, or, without a lender,
// the caller's and threads of the encoding's own.

class Workers {
public:
    // A thread that cannot be had leaves the work to those that could, the caller's included.
    Workers(unsigned threads, ThreadLender* lender, const std::atomic<bool>* stop)
        : stop_(stop), lender_(lender), threads_(std::max(threads, 1u))
    {
        if (lender_ != nullptr)
            return;
        own_.reserve(threads_ - 1);
        for (unsigned i = 1; i < threads_; ++i) {
            try {
                own_.emplace_back([this] { Serve(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~Workers()
    {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : own_)
            thread.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void Run(std::size_t count, const std::function<void(std::size_t)>& task)
    {
        {
            std::lock_guard lock(mutex_);
            task_ = &task;
            count_ = count;
            next_ = 0;
            busy_ = own_.size();
            error_ = nullptr;
            ++round_;
        }
        if (lender_ != nullptr) {
            // Every thread after the first would only wait for a task.
            const auto most = static_cast<unsigned>(
                std::min<std::size_t>(threads_ - 1, count > 0 ? count - 1 : 0));
            lender_->Share(most, [this] { return TakeOne(); });
        } else {
            wake_.notify_all();
            while (TakeOne()) {
            }
        }
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
        task_ = nullptr;
        if (error_)
            std::rethrow_exception(error_);
        if (Stopped())
            throw EStopped();
    }

private:
    bool Stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

    // A thread of the encoding's own.
    void Serve()
    {
        EnterJobHelperThread("ConvertEncode");
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return ending_ || round_ != seen; });
                if (ending_)
                    return;
                seen = round_;
            }
            while (TakeOne()) {
            }
            std::lock_guard lock(mutex_);
            if (--busy_ == 0)
                done_.notify_all();
        }
    }

    // Does the next task of the round; false when none is left, or the round has failed or
    // been stopped. On any thread.
    bool TakeOne() noexcept
    {
        std::size_t index;
        {
            std::lock_guard lock(mutex_);
            if (next_ >= count_ || error_ || Stopped())
                return false;
            index = next_++;
        }
        try {
            (*task_)(index);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!error_)
                error_ = std::current_exception();
        }
        return true;
    }

    const std::atomic<bool>* stop_;
    ThreadLender* const lender_;
    const unsigned threads_;
    std::vector<std::thread> own_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t busy_ = 0;  // threads of the encoding's own still in the round
    std::uint64_t round_ = 0;
    bool ending_ = false;
    std::exception_ptr error_;
};

// ---------------------------------------------------------------------------------------------
// libjpeg's errors: the error exit jumps back to the guarded call that set the jump buffer.

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void JumpBack(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void DropMessage(j_common_ptr) {}
void DropEmittedMessage(j_common_ptr, int) {}

void InitErrors(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpBack;
    err.pub.output_message = DropMessage;
    err.pub.emit_message = DropEmittedMessage;
}

// The settings exactly as the JPEG image object gives them to libjpeg.
void ApplySettings(jpeg_compress_struct& cinfo, int width, int height,
                   const EncoderSettings& settings, bool progressive)
{
    ApplyEncoderParameters(cinfo, width, height, settings.Quality, settings.Greyscale, progressive);
}

// A destination that keeps everything in one growing buffer, or (discard) only the latest
// stretch of it.
struct MemoryDestination {
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t>* bytes;
    bool discard;
};

void MemoryInit(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    dest->bytes->resize(4096);
    dest->pub.next_output_byte = dest->bytes->data();
    dest->pub.free_in_buffer = dest->bytes->size();
}

boolean MemoryEmpty(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    if (dest->discard) {
        dest->pub.next_output_byte = dest->bytes->data();
        dest->pub.free_in_buffer = dest->bytes->size();
        return TRUE;
    }
    const std::size_t used = dest->bytes->size();
    // Growing a vector may throw: the error goes through libjpeg's own exit instead.
    if (used > dest->bytes->max_size() / 4) {
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    try {
        dest->bytes->resize(used * 2);
    } catch (const std::bad_alloc&) {
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    dest->pub.next_output_byte = dest->bytes->data() + used;
    dest->pub.free_in_buffer = dest->bytes->size() - used;
    return TRUE;
}

void MemoryTerm(j_compress_ptr) {}

// A destination into bytes, all of it or (discard) only the latest stretch.
MemoryDestination MemoryDestinationInto(std::vector<std::uint8_t>& bytes, bool discard)
{
    MemoryDestination dest{};
    dest.pub.init_destination = MemoryInit;
    dest.pub.empty_output_buffer = MemoryEmpty;
    dest.pub.term_destination = MemoryTerm;
    dest.bytes = &bytes;
    dest.discard = discard;
    return dest;
}

// ---------------------------------------------------------------------------------------------
// The picture's layout and its coefficients.

struct Component {
    int id = 0;
    int h = 1, v = 1;  // sampling factors
    int quantTable = 0, dcTable = 0, acTable = 0;
    int widthInBlocks = 0, heightInBlocks = 0;  // blocks that hold pixels
    int stride = 0;                             // blocks across, MCU padding included
    int firstBlockRow = 0;                      // first block row held (baseline windows)
    int heldBlockRows = 0;
    // [held rows][stride][64], MCU padding included; each block in zig-zag order, the order in
    // which every scan reads it.
    std::unique_ptr<JCOEF[]> coefficients;

    JCOEF* Block(int row, int column) const
    {
        return coefficients.get() +
               ((static_cast<std::size_t>(row - firstBlockRow) * static_cast<std::size_t>(stride) +
                 static_cast<std::size_t>(column)) *
                DCTSIZE2);
    }
};

struct Scan {
    std::vector<int> components;
    int Ss = 0, Se = 63, Ah = 0, Al = 0;
    bool progressive = false;
};

enum class ScanKind { kSequential, kDcFirst, kDcRefine, kAcFirst, kAcRefine };

ScanKind KindOf(const Scan& scan)
{
    if (!scan.progressive)
        return ScanKind::kSequential;
    if (scan.Ss == 0)
        return scan.Ah == 0 ? ScanKind::kDcFirst : ScanKind::kDcRefine;
    return scan.Ah == 0 ? ScanKind::kAcFirst : ScanKind::kAcRefine;
}

struct Layout {
    int width = 0, height = 0;
    int maxH = 1, maxV = 1;
    int mcusAcross = 0, mcuRows = 0;  // of the interleaved MCU
    std::vector<Component> components;
    std::array<std::array<std::uint16_t, DCTSIZE2>, NUM_QUANT_TBLS> quant{};
    std::array<JHUFF_TBL, NUM_HUFF_TBLS> standardDc{}, standardAc{};
    std::vector<Scan> scans;
    bool progressive = false;
};

int DivRoundUp(long a, long b)
{
    return static_cast<int>((a + b - 1) / b);
}

// An MCU's blocks in a scan: for an interleaved scan the blocks of each component in MCU order,
// for a scan of one component a single block, in rows of the component's own width.
struct ScanGeometry {
    bool interleaved = false;
    long mcusAcross = 0;
    long mcuCount = 0;
    long firstMcu = 0;  // of the window held

    ScanGeometry(const Layout& layout, const Scan& scan)
    {
        interleaved = scan.components.size() > 1;
        if (interleaved) {
            mcusAcross = layout.mcusAcross;
            mcuCount = static_cast<long>(layout.mcusAcross) * layout.mcuRows;
        } else {
            const Component& c = layout.components[static_cast<std::size_t>(scan.components[0])];
            // In a scan of one component alone an MCU is one block, and the scan covers the
            // blocks that hold pixels only.
            mcusAcross = c.widthInBlocks;
            mcuCount = static_cast<long>(c.widthInBlocks) * c.heightInBlocks;
        }
    }
};

// Calls visit(componentIndexInScan, block) for every block of MCU m, in libjpeg's order.
template <typename Visit>
inline void ForEachBlock(const Layout& layout, const Scan& scan, const ScanGeometry& geometry,
                         long m, Visit&& visit)
{
    const long row = m / geometry.mcusAcross;
    const long column = m % geometry.mcusAcross;
    if (!geometry.interleaved) {
        const Component& c = layout.components[static_cast<std::size_t>(scan.components[0])];
        visit(0, c.Block(static_cast<int>(row), static_cast<int>(column)));
        return;
    }
    for (std::size_t i = 0; i < scan.components.size(); ++i) {
        const Component& c = layout.components[static_cast<std::size_t>(scan.components[i])];
        for (int y = 0; y < c.v; ++y)
            for (int x = 0; x < c.h; ++x)
                visit(static_cast<int>(i),
                      c.Block(static_cast<int>(row * c.v + y), static_cast<int>(column * c.h + x)));
    }
}

// The last block of component i of the scan in MCU m.
const JCOEF* LastBlockOf(const Layout& layout, const Scan& scan, const ScanGeometry& geometry,
                         long m, std::size_t i)
{
    const long row = m / geometry.mcusAcross;
    const long column = m % geometry.mcusAcross;
    const Component& c = layout.components[static_cast<std::size_t>(scan.components[i])];
    if (!geometry.interleaved)
        return c.Block(static_cast<int>(row), static_cast<int>(column));
    return c.Block(static_cast<int>(row * c.v + c.v - 1), static_cast<int>(column * c.h + c.h - 1));
}

// ---------------------------------------------------------------------------------------------
// The coefficients of a band, from libjpeg: each band of whole iMCU rows is compressed by
// libjpeg with the job's settings as a one-scan picture of its own, and every MCU it hands to
// its entropy coder is copied into the picture's coefficients. libjpeg pads the MCUs at the
// right and bottom edges as it does for the whole picture, so the copy is the whole picture's.

struct Capture {
    Layout* layout;
    long firstMcuRow;
    long mcu;
};

boolean CaptureMcu(j_compress_ptr cinfo, JBLOCKROW* data)
{
    auto* capture = static_cast<Capture*>(cinfo->client_data);
    const long perRow = static_cast<long>(cinfo->MCUs_per_row);
    const long row = capture->firstMcuRow + capture->mcu / perRow;
    const long column = capture->mcu % perRow;
    ++capture->mcu;
    int blkn = 0;
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        const jpeg_component_info* info = cinfo->cur_comp_info[ci];
        const Component& c =
            capture->layout->components[static_cast<std::size_t>(info->component_index)];
        for (int y = 0; y < info->MCU_height; ++y)
            for (int x = 0; x < info->MCU_width; ++x) {
                JCOEF* to = c.Block(static_cast<int>(row * info->MCU_height + y),
                                    static_cast<int>(column * info->MCU_width + x));
                const JCOEF* from = data[blkn++][0];
                for (std::size_t k = 0; k < DCTSIZE2; ++k)
                    to[k] = from[kNaturalOrder[k]];
            }
    }
    return TRUE;
}

void FinishNothing(j_compress_ptr) {}

struct BandRequest {
    const TBitmap* bitmap;
    const EncoderSettings* settings;
    Layout* layout;
    int firstMcuRow;
    int mcuRows;
};

// Returns false when libjpeg failed; its message code is then in err.
bool CompressBandGuarded(jpeg_compress_struct& cinfo, ErrorManager& err, MemoryDestination& dest,
                         Capture& capture, const BandRequest& band) noexcept
{
    if (setjmp(err.jump))
        return false;
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.pub;
    cinfo.client_data = &capture;
    const int mcuHeight = band.layout->maxV * DCTSIZE;
    const int firstRow = band.firstMcuRow * mcuHeight;
    const int rows = std::min(band.mcuRows * mcuHeight, band.layout->height - firstRow);
    ApplySettings(cinfo, band.layout->width, rows, *band.settings, false);
    jpeg_start_compress(&cinfo, TRUE);
    cinfo.entropy->encode_mcu = CaptureMcu;
    cinfo.entropy->finish_pass = FinishNothing;
    JSAMPROW pointers[16];
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION first = cinfo.next_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.image_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            pointers[i] =
                const_cast<JSAMPROW>(band.bitmap->ScanLine(firstRow + static_cast<int>(first + i)));
        jpeg_write_scanlines(&cinfo, pointers, count);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

void CompressBand(const BandRequest& band)
{
    ErrorManager err{};
    InitErrors(err);
    jpeg_compress_struct cinfo{};
    cinfo.err = &err.pub;
    std::vector<std::uint8_t> scratch;
    MemoryDestination dest = MemoryDestinationInto(scratch, true);
    Capture capture{band.layout, band.firstMcuRow, 0};
    const bool done = CompressBandGuarded(cinfo, err, dest, capture, band);
    jpeg_destroy_compress(&cinfo);
    if (!done) {
        if (err.pub.msg_code == JERR_OUT_OF_MEMORY)
            throw std::bad_alloc();
        throw EJPEG(err.pub.msg_code);
    }
    const long expected = static_cast<long>(band.layout->mcusAcross) *
                          std::min(band.mcuRows, band.layout->mcuRows - band.firstMcuRow);
    if (band.layout->components.size() == 1) {
        const Component& c = band.layout->components[0];
        const long rows = std::min(band.mcuRows, band.layout->mcuRows - band.firstMcuRow) * c.v;
        if (capture.mcu != rows * c.widthInBlocks)
            throw NotProved{};
    } else if (capture.mcu != expected) {
        throw NotProved{};
    }
}

// ---------------------------------------------------------------------------------------------
// The layout, tables and scan script, read from libjpeg with the job's settings; and the
// markers before the frame header (SOI, JFIF, colour profile), written by libjpeg itself.

bool ReadLayoutGuarded(jpeg_compress_struct& cinfo, ErrorManager& err, Layout& layout,
                       const EncoderSettings& settings) noexcept
{
    if (setjmp(err.jump))
        return false;
    jpeg_create_compress(&cinfo);
    ApplySettings(cinfo, layout.width, layout.height, settings, settings.ProgressiveEncoding);
    for (int i = 0; i < cinfo.num_components && i < MAX_COMPONENTS; ++i) {
        const jpeg_component_info& info = cinfo.comp_info[i];
        Component c;
        c.id = info.component_id;
        c.h = info.h_samp_factor;
        c.v = info.v_samp_factor;
        c.quantTable = info.quant_tbl_no;
        c.dcTable = info.dc_tbl_no;
        c.acTable = info.ac_tbl_no;
        layout.components.push_back(std::move(c));
    }
    for (int t = 0; t < NUM_QUANT_TBLS; ++t)
        if (cinfo.quant_tbl_ptrs[t] != nullptr)
            for (int k = 0; k < DCTSIZE2; ++k)
                layout.quant[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)] =
                    cinfo.quant_tbl_ptrs[t]->quantval[k];
    for (int t = 0; t < NUM_HUFF_TBLS; ++t) {
        if (cinfo.dc_huff_tbl_ptrs[t] != nullptr)
            layout.standardDc[static_cast<std::size_t>(t)] = *cinfo.dc_huff_tbl_ptrs[t];
        if (cinfo.ac_huff_tbl_ptrs[t] != nullptr)
            layout.standardAc[static_cast<std::size_t>(t)] = *cinfo.ac_huff_tbl_ptrs[t];
    }
    layout.progressive = settings.ProgressiveEncoding;
    if (settings.ProgressiveEncoding) {
        for (int s = 0; s < cinfo.num_scans; ++s) {
            const jpeg_scan_info& info = cinfo.scan_info[s];
            Scan scan;
            for (int i = 0; i < info.comps_in_scan; ++i)
                scan.components.push_back(info.component_index[i]);
            scan.Ss = info.Ss;
            scan.Se = info.Se;
            scan.Ah = info.Ah;
            scan.Al = info.Al;
            scan.progressive = true;
            layout.scans.push_back(std::move(scan));
        }
    } else {
        Scan scan;
        for (int i = 0; i < cinfo.num_components; ++i)
            scan.components.push_back(i);
        layout.scans.push_back(std::move(scan));
    }
    return true;
}

// The checks of what the coders below are written for: 8-bit samples, libjpeg's own
// colour spaces and samplings, no restart markers, no arithmetic coding.
bool ReadLayout(Layout& layout, const EncoderSettings& settings)
{
    ErrorManager err{};
    InitErrors(err);
    jpeg_compress_struct cinfo{};
    cinfo.err = &err.pub;
    const bool read = ReadLayoutGuarded(cinfo, err, layout, settings);
    const bool plain = read && cinfo.data_precision == 8 && cinfo.restart_interval == 0 &&
                       cinfo.restart_in_rows == 0 && !cinfo.arith_code &&
                       cinfo.smoothing_factor == 0 && !cinfo.CCIR601_sampling &&
                       (settings.ProgressiveEncoding || !cinfo.optimize_coding);
    jpeg_destroy_compress(&cinfo);
    if (!plain || layout.components.empty() || layout.components.size() > 3)
        return false;
    for (const Component& c : layout.components) {
        layout.maxH = std::max(layout.maxH, c.h);
        layout.maxV = std::max(layout.maxV, c.v);
    }
    layout.mcusAcross = DivRoundUp(layout.width, layout.maxH * DCTSIZE);
    layout.mcuRows = DivRoundUp(layout.height, layout.maxV * DCTSIZE);
    for (Component& c : layout.components) {
        c.widthInBlocks =
            DivRoundUp(DivRoundUp(static_cast<long>(layout.width) * c.h, layout.maxH), DCTSIZE);
        c.heightInBlocks =
            DivRoundUp(DivRoundUp(static_cast<long>(layout.height) * c.v, layout.maxV), DCTSIZE);
        c.stride = layout.components.size() > 1 ? layout.mcusAcross * c.h : c.widthInBlocks;
        if (c.dcTable < 0 || c.dcTable > 1 || c.acTable < 0 || c.acTable > 1)
            return false;
    }
    for (const Scan& scan : layout.scans)
        if (scan.components.empty() || scan.components.size() > MAX_COMPS_IN_SCAN ||
            (scan.progressive && scan.Ss > 0 && scan.components.size() != 1) ||
            (scan.progressive && scan.Ss == 0 && scan.Se != 0) || scan.Se > 63 || scan.Ss > scan.Se)
            return false;
    return true;
}

bool WriteOpeningGuarded(jpeg_compress_struct& cinfo, ErrorManager& err, MemoryDestination& dest,
                         const TBitmap& bitmap, const EncoderSettings& settings,
                         std::size_t& length) noexcept
{
    if (setjmp(err.jump))
        return false;
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.pub;
    // Nothing written before the frame header depends on the picture's size.
    ApplySettings(cinfo, 1, 1, settings, settings.ProgressiveEncoding);
    jpeg_start_compress(&cinfo, TRUE);
    const std::vector<std::uint8_t>& profile = bitmap.ColourProfile();
    if (!settings.Greyscale && !profile.empty())
        jpeg_write_icc_profile(&cinfo, profile.data(), static_cast<unsigned>(profile.size()));
    length = static_cast<std::size_t>(dest.pub.next_output_byte - dest.bytes->data());
    return true;
}

std::vector<std::uint8_t> OpeningMarkers(const TBitmap& bitmap, const EncoderSettings& settings)
{
    ErrorManager err{};
    InitErrors(err);
    jpeg_compress_struct cinfo{};
    cinfo.err = &err.pub;
    std::vector<std::uint8_t> bytes;
    MemoryDestination dest = MemoryDestinationInto(bytes, false);
    std::size_t length = 0;
    const bool done = WriteOpeningGuarded(cinfo, err, dest, bitmap, settings, length);
    jpeg_destroy_compress(&cinfo);
    if (!done) {
        if (err.pub.msg_code == JERR_OUT_OF_MEMORY)
            throw std::bad_alloc();
        throw EJPEG(err.pub.msg_code);
    }
    bytes.resize(length);
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Huffman tables: a derived table gives each symbol its code and length (jchuff.c's
// jpeg_make_c_derived_tbl).

struct CodeTable {
    std::array<std::uint32_t, 256> code{};
    std::array<std::uint8_t, 256> size{};
};

CodeTable Derive(const JHUFF_TBL& table)
{
    CodeTable derived;
    std::array<std::uint8_t, 257> sizes{};
    int p = 0;
    for (int l = 1; l <= 16; ++l)
        for (int i = 0; i < table.bits[l]; ++i) {
            if (p >= 256)
                throw NotProved{};
            sizes[static_cast<std::size_t>(p++)] = static_cast<std::uint8_t>(l);
        }
    const int count = p;
    std::uint32_t code = 0;
    int si = sizes[0];
    p = 0;
    std::array<std::uint32_t, 257> codes{};
    while (sizes[static_cast<std::size_t>(p)] != 0) {
        while (sizes[static_cast<std::size_t>(p)] == si) {
            codes[static_cast<std::size_t>(p++)] = code;
            ++code;
        }
        if (code >= (std::uint32_t{1} << si))
            throw NotProved{};
        code <<= 1;
        ++si;
    }
    for (p = 0; p < count; ++p) {
        const int symbol = table.huffval[p];
        if (derived.size[static_cast<std::size_t>(symbol)] != 0)
            throw NotProved{};
        derived.code[static_cast<std::size_t>(symbol)] = codes[static_cast<std::size_t>(p)];
        derived.size[static_cast<std::size_t>(symbol)] = sizes[static_cast<std::size_t>(p)];
    }
    return derived;
}

// Tables of a scan: DC tables 0 and 1 at 0 and 1, AC tables 0 and 1 at 2 and 3.
constexpr int kTables = 4;
int DcSlot(int table)
{
    return table;
}
int AcSlot(int table)
{
    return 2 + table;
}

// ---------------------------------------------------------------------------------------------
// Sinks: the coder below either counts symbols and bits, or writes them.

struct Counts {
    std::array<std::array<long, 257>, kTables> frequency{};
    std::uint64_t extraBits = 0;
    unsigned runsCapped = 0;
    unsigned buffersFlushed = 0;
};

// Counts nothing until activated, when told to wait: what an AC segment emits before its
// first symbol depends on the state it starts from, and is counted apart.
class CountingSink {
public:
    CountingSink(Counts& counts, bool active) : counts_(counts), active_(active) {}
    void Symbol(int slot, int symbol)
    {
        if (active_)
            ++counts_.frequency[static_cast<std::size_t>(slot)][static_cast<std::size_t>(symbol)];
    }
    void Bits(std::uint32_t, int count)
    {
        if (active_)
            counts_.extraBits += static_cast<unsigned>(count);
    }
    void Buffered(const char*, unsigned count)
    {
        if (active_)
            counts_.extraBits += count;
    }
    void Activate() { active_ = true; }
    bool Active() const { return active_; }

private:
    Counts& counts_;
    bool active_;
};

// A segment's bytes: bits written from a position inside the scan's byte; the first byte is
// shared with the segment before when that position is not 0, and is neither stuffed nor
// complete until joined; the last bits that do not fill a byte stay apart.
// Bytes that are not set to zero when had: each is written before it is read.
class RawBytes {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    // Keeps the first size() bytes.
    void resize(std::size_t size)
    {
        if (size > capacity_) {
            auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            if (size_ > 0)
                std::memcpy(bigger.get(), bytes_.get(), size_);
            bytes_ = std::move(bigger);
            capacity_ = size;
        }
        size_ = size;
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

struct SegmentBytes {
    RawBytes bytes;
    int firstOffset = 0;    // bits of the first byte that belong to the segments before
    std::uint8_t tail = 0;  // the last, incomplete byte, high bits first
    int tailBits = 0;       // how many bits of it are written
    std::uint64_t bitsWritten = 0;
};

// Writes into its own copy of the buffer's place and size, and hands back what it wrote at
// Finish: segments side by side in memory are written by different threads.
class WritingSink {
public:
    WritingSink(const std::array<CodeTable, kTables>& tables, SegmentBytes& out, int offset,
                std::size_t reserve)
        : tables_(tables), out_(out)
    {
        out_.firstOffset = offset;
        out_.bytes.resize(reserve + 64);
        data_ = out_.bytes.data();
        capacity_ = out_.bytes.size();
        // The shared bits are zero here and come from the segment before when joined.
        bitCount_ = offset;
        shared_ = offset != 0;
    }

    void Symbol(int slot, int symbol)
    {
        const CodeTable& table = tables_[static_cast<std::size_t>(slot)];
        const int size = table.size[static_cast<std::size_t>(symbol)];
        if (size == 0) {
            // A symbol the tables do not hold: only where a state was dropped on purpose.
            if (!lenient_)
                throw NotProved{};
            return;
        }
        Put(table.code[static_cast<std::size_t>(symbol)], size);
    }
    void Bits(std::uint32_t value, int count) { Put(value & ((1u << count) - 1u), count); }
    // For the encodings that drop a state: symbols without a code are left out.
    void Lenient() { lenient_ = true; }
    void Activate() {}
    bool Active() const { return true; }
    void Buffered(const char* bits, unsigned count)
    {
        while (count > 0) {
            const unsigned n = std::min(count, 16u);
            std::uint32_t value = 0;
            for (unsigned i = 0; i < n; ++i)
                value = (value << 1) | (static_cast<std::uint32_t>(bits[i]) & 1u);
            Put(value, static_cast<int>(n));
            bits += n;
            count -= n;
        }
    }

    void Finish()
    {
        while (bitCount_ >= 8)
            EmitByte();
        out_.tail = static_cast<std::uint8_t>((buffer_ << (8 - bitCount_)) & 0xFF);
        out_.tailBits = bitCount_;
        out_.bitsWritten = bitsWritten_;
        out_.bytes.resize(used_);
    }

private:
    // At most 16 bits a call, onto fewer than 32 held.
    void Put(std::uint32_t value, int count)
    {
        buffer_ = (buffer_ << count) | value;
        bitCount_ += count;
        bitsWritten_ += static_cast<unsigned>(count);
        if (bitCount_ >= 32)
            EmitWord();
    }

    void Grow()
    {
        out_.bytes.resize(used_);
        out_.bytes.resize(capacity_ * 2);
        data_ = out_.bytes.data();
        capacity_ = out_.bytes.size();
    }

    void EmitWord()
    {
        if (used_ + 8 > capacity_)
            Grow();
        const auto word = static_cast<std::uint32_t>(buffer_ >> (bitCount_ - 32));
        // No 0xFF byte among the four, and none that is the shared first byte: all at once.
        const std::uint32_t inverted = ~word;
        const bool anyFF = ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0;
        if (!anyFF && !(shared_ && used_ == 0)) {
            std::uint8_t* to = data_ + used_;
            to[0] = static_cast<std::uint8_t>(word >> 24);
            to[1] = static_cast<std::uint8_t>(word >> 16);
            to[2] = static_cast<std::uint8_t>(word >> 8);
            to[3] = static_cast<std::uint8_t>(word);
            used_ += 4;
            bitCount_ -= 32;
            return;
        }
        for (int i = 0; i < 4; ++i)
            EmitByte();
    }

    void EmitByte()
    {
        if (used_ + 2 > capacity_)
            Grow();
        bitCount_ -= 8;
        const auto byte = static_cast<std::uint8_t>((buffer_ >> bitCount_) & 0xFF);
        const bool first = used_ == 0;
        data_[used_++] = byte;
        if (byte == 0xFF && !(shared_ && first))
            data_[used_++] = 0;
    }

    const std::array<CodeTable, kTables>& tables_;
    SegmentBytes& out_;
    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    std::uint64_t buffer_ = 0;
    std::uint64_t bitsWritten_ = 0;
    int bitCount_ = 0;
    bool shared_ = false;
    bool lenient_ = false;
};

// ---------------------------------------------------------------------------------------------
// The state of a scan's coder between blocks.

struct CoderState {
    std::array<int, MAX_COMPS_IN_SCAN> lastDc{};
    unsigned eobRun = 0;
    std::vector<char> correction = std::vector<char>(kMaxCorrectionBits);
    unsigned buffered = 0;  // correction bits held
    unsigned runsCapped = 0;
    unsigned buffersFlushed = 0;
    // While not null, no symbol block has been met: the correction bits each block leaves
    // go here, and the sink waits.
    std::vector<std::uint8_t>* leading = nullptr;
};

// The bits of a value that is not negative.
int BitsOf(int value)
{
    return value == 0 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(value));
}

template <typename Sink>
void EmitEobRun(Sink& sink, CoderState& state, int acSlot)
{
    // Bits are buffered only behind a pending run.
    if (state.eobRun == 0) {
        state.buffered = 0;
        return;
    }
    const int bits = BitsOf(static_cast<int>(state.eobRun)) - 1;
    if (bits > 14)
        throw NotProved{};
    sink.Symbol(acSlot, bits << 4);
    if (bits != 0)
        sink.Bits(state.eobRun, bits);
    state.eobRun = 0;
    sink.Buffered(state.correction.data(), state.buffered);
    state.buffered = 0;
}

// Which coefficients of a block (in zig-zag order) are, after the point transform by Al,
// not 0, exactly 1, and above 1: bit k of each mask for coefficient k.
struct BlockMasks {
    std::uint64_t nonzero = 0;
    std::uint64_t ones = 0;
    std::uint64_t above = 0;
};

// The bits first .. last (at most 63) set.
constexpr std::uint64_t BitRange(int first, int last)
{
    return (last >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (last + 1)) - 1) &
           ~((std::uint64_t{1} << first) - 1);
}

inline BlockMasks MasksOf(const JCOEF* block, int Al)
{
    BlockMasks masks;
#if defined(__SSE2__)
    // Magnitudes stay below 2^15: 8-bit samples give coefficients of at most 11 bits.
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    const __m128i shift = _mm_cvtsi32_si128(Al);
    for (int i = 0; i < DCTSIZE2; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
        a = _mm_srl_epi16(_mm_max_epi16(a, _mm_sub_epi16(zero, a)), shift);
        b = _mm_srl_epi16(_mm_max_epi16(b, _mm_sub_epi16(zero, b)), shift);
        const auto bits = [](__m128i x, __m128i y) {
            return static_cast<std::uint64_t>(
                static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(x, y))) & 0xFFFFu);
        };
        masks.nonzero |= (~bits(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)) & 0xFFFFu) << i;
        masks.ones |= bits(_mm_cmpeq_epi16(a, one), _mm_cmpeq_epi16(b, one)) << i;
        masks.above |= bits(_mm_cmpgt_epi16(a, one), _mm_cmpgt_epi16(b, one)) << i;
    }
#else
    for (int k = 0; k < DCTSIZE2; ++k) {
        const int value = block[k];
        const int sign = value >> 31;
        const int temp = ((value ^ sign) - sign) >> Al;
        masks.nonzero |= std::uint64_t{temp != 0} << k;
        masks.ones |= std::uint64_t{temp == 1} << k;
        masks.above |= std::uint64_t{temp > 1} << k;
    }
#endif
    return masks;
}

// jchuff.c: one block of a sequential scan.
template <typename Sink>
void CodeSequential(Sink& sink, const JCOEF* block, int& lastDc, int dcSlot, int acSlot)
{
    int temp = block[0] - lastDc;
    lastDc = block[0];
    int temp2 = temp;
    if (temp < 0) {
        temp = -temp;
        --temp2;
    }
    int bits = BitsOf(temp);
    if (bits > 11)
        throw NotProved{};
    sink.Symbol(dcSlot, bits);
    if (bits != 0)
        sink.Bits(static_cast<std::uint32_t>(temp2), bits);
    // The nonzero coefficients, found first and then visited in zig-zag order.
    std::uint64_t nonzero = MasksOf(block, 0).nonzero & ~std::uint64_t{1};
    int last = 0;
    while (nonzero != 0) {
        const int k = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int run = k - last - 1;
        last = k;
        temp = block[k];
        while (run > 15) {
            sink.Symbol(acSlot, 0xF0);
            run -= 16;
        }
        temp2 = temp;
        if (temp < 0) {
            temp = -temp;
            --temp2;
        }
        bits = BitsOf(temp);
        if (bits > 10)
            throw NotProved{};
        sink.Symbol(acSlot, (run << 4) + bits);
        sink.Bits(static_cast<std::uint32_t>(temp2), bits);
    }
    if (last < DCTSIZE2 - 1)
        sink.Symbol(acSlot, 0);
}

// jcphuff.c: the first scan of the DC coefficients of one block.
template <typename Sink>
void CodeDcFirst(Sink& sink, const JCOEF* block, int& lastDc, int dcSlot, int Al)
{
    const int value = static_cast<int>(block[0]) >> Al;
    int temp = value - lastDc;
    lastDc = value;
    int temp2 = temp;
    if (temp < 0) {
        temp = -temp;
        temp2 = ~temp;
    }
    const int bits = BitsOf(temp);
    if (bits > 11)
        throw NotProved{};
    sink.Symbol(dcSlot, bits);
    if (bits != 0)
        sink.Bits(static_cast<std::uint32_t>(temp2), bits);
}

template <typename Sink>
void CodeAcFirst(Sink& sink, CoderState& state, const JCOEF* block, const Scan& scan, int acSlot)
{
    // The coefficients not zero after the point transform.
    std::uint64_t nonzero = MasksOf(block, scan.Al).nonzero & BitRange(scan.Ss, scan.Se);
    if (nonzero != 0) {
        EmitEobRun(sink, state, acSlot);
        if (state.leading != nullptr) {
            state.leading = nullptr;
            sink.Activate();
        }
    } else if (state.leading != nullptr) {
        state.leading->push_back(0);
    }
    int last = scan.Ss - 1;
    while (nonzero != 0) {
        const int k = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int run = k - last - 1;
        last = k;
        while (run > 15) {
            sink.Symbol(acSlot, 0xF0);
            run -= 16;
        }
        // The magnitude, and for a negative coefficient its complement, are emitted.
        const int value = block[k];
        const int sign = value >> 31;
        const int magnitude = ((value ^ sign) - sign) >> scan.Al;
        const int bits = BitsOf(magnitude);
        if (bits > 10)
            throw NotProved{};
        sink.Symbol(acSlot, (run << 4) + bits);
        sink.Bits(static_cast<std::uint32_t>(magnitude ^ sign), bits);
    }
    if (last < scan.Se) {
        ++state.eobRun;
        if (state.eobRun == kLongestEobRun) {
            state.runsCapped += sink.Active();
            EmitEobRun(sink, state, acSlot);
        }
    }
}

// The end of a refinement block: the zeros after its last symbol (run) and the correction bits
// it buffered after that symbol (newBits, from newStart) join the pending run, which goes out
// once it is as long, or holds as many bits, as a run may.
template <typename Sink>
void LeaveRefineRun(Sink& sink, CoderState& state, int acSlot, int run, unsigned newStart,
                    unsigned newBits)
{
    if (state.leading != nullptr)
        state.leading->push_back(static_cast<std::uint8_t>(newBits));
    if (run <= 0 && newBits == 0)
        return;
    ++state.eobRun;
    // This block's bits follow the pending ones, or start the buffer where those went out.
    if (newStart != state.buffered)
        throw NotProved{};
    state.buffered += newBits;
    if (state.eobRun == kLongestEobRun || state.buffered > kMostBufferedBits) {
        if (sink.Active())
            ++(state.eobRun == kLongestEobRun ? state.runsCapped : state.buffersFlushed);
        EmitEobRun(sink, state, acSlot);
    }
}

template <typename Sink>
void CodeAcRefine(Sink& sink, CoderState& state, const JCOEF* block, const Scan& scan, int acSlot)
{
    // After the point transform: which coefficients are not zero, which become nonzero now
    // (1), and the last of those (the block's EOB position, 0 for none).
    const BlockMasks masks = MasksOf(block, scan.Al);
    const std::uint64_t range = BitRange(scan.Ss, scan.Se);
    std::uint64_t nonzero = masks.nonzero & range;
    const std::uint64_t newly = masks.ones & range;
    const int eob = newly == 0 ? 0 : 63 - __builtin_clzll(newly);
    if (state.leading != nullptr && eob != 0) {
        // Nothing of the block is emitted before its pending run: out with it now.
        EmitEobRun(sink, state, acSlot);
        state.leading = nullptr;
        sink.Activate();
    }
    int run = 0;
    int last = scan.Ss - 1;
    unsigned newBits = 0;
    unsigned newStart = state.buffered;  // this block's bits follow the pending ones
    while (nonzero != 0) {
        const int k = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        run += k - last - 1;
        last = k;
        while (run > 15 && k <= eob) {
            EmitEobRun(sink, state, acSlot);
            sink.Symbol(acSlot, 0xF0);
            run -= 16;
            sink.Buffered(state.correction.data() + newStart, newBits);
            newStart = 0;
            newBits = 0;
        }
        const int value = block[k];
        const int temp = (value < 0 ? -value : value) >> scan.Al;
        if (temp > 1) {
            if (newStart + newBits >= kMaxCorrectionBits)
                throw NotProved{};
            state.correction[newStart + newBits++] = static_cast<char>(temp & 1);
            continue;
        }
        EmitEobRun(sink, state, acSlot);
        sink.Symbol(acSlot, (run << 4) + 1);
        sink.Bits(block[k] < 0 ? 0u : 1u, 1);
        sink.Buffered(state.correction.data() + newStart, newBits);
        newStart = 0;
        newBits = 0;
        run = 0;
    }
    LeaveRefineRun(sink, state, acSlot, run + scan.Se - last, newStart, newBits);
}

// ---------------------------------------------------------------------------------------------
// What AC scans hand over: for each block, whether it carries a symbol and what it leaves
// pending.

struct BlockPending {
    bool symbol;             // emits the pending run
    bool leavesRun;          // adds a block to the run (after its symbols, for a symbol block)
    unsigned leavesBits;     // correction bits it leaves buffered
    int lastSymbolPosition;  // the zig-zag position of its last symbol coefficient, or 0
};

BlockPending PendingOf(const JCOEF* block, const Scan& scan, bool refine)
{
    // Which coefficients carry a symbol, and which a correction bit, as masks by position.
    const BlockMasks masks = MasksOf(block, scan.Al);
    const std::uint64_t range = BitRange(scan.Ss, scan.Se);
    const std::uint64_t symbols = (refine ? masks.ones : masks.nonzero) & range;
    const std::uint64_t corrections = masks.above & range;
    BlockPending pending{false, false, 0, 0};
    const int last = symbols == 0 ? 0 : 63 - __builtin_clzll(symbols);
    pending.symbol = last != 0;
    pending.lastSymbolPosition = last;
    pending.leavesRun = last < scan.Se;
    if (refine && last < 63)
        pending.leavesBits = static_cast<unsigned>(__builtin_popcountll(corrections >> (last + 1)));
    return pending;
}

struct SegmentSummary {
    std::vector<std::uint8_t> leadingBits;  // per block before the first symbol block
    bool hasSymbol = false;
    unsigned exitRun = 0, exitBits = 0;  // counted from the first symbol block on
};

// ---------------------------------------------------------------------------------------------
// The output: a growing TJPEGData.

class Output {
public:
    explicit Output(TJPEGData& data) : data_(data) {}
    void Put(const std::uint8_t* bytes, std::size_t count)
    {
        while (count > 0) {
            if (free_ == 0)
                NextBlock();
            const std::size_t n = std::min(count, free_);
            std::memcpy(block_ + used_, bytes, n);
            used_ += n;
            free_ -= n;
            size_ += n;
            bytes += n;
            count -= n;
            data_.SetLastBlockUsed(used_);
        }
    }
    void Put(std::uint8_t byte) { Put(&byte, 1); }
    void Put(const std::vector<std::uint8_t>& bytes) { Put(bytes.data(), bytes.size()); }
    void PutStuffed(std::uint8_t byte)
    {
        Put(byte);
        if (byte == 0xFF)
            Put(std::uint8_t{0});
    }
    void Put2(unsigned value)
    {
        Put(static_cast<std::uint8_t>((value >> 8) & 0xFF));
        Put(static_cast<std::uint8_t>(value & 0xFF));
    }

    // Makes room for count more bytes, to be filled by CopyAt, and returns where they start.
    std::size_t Reserve(std::size_t count)
    {
        const std::size_t start = size_;
        while (count > 0) {
            if (free_ == 0)
                NextBlock();
            const std::size_t n = std::min(count, free_);
            used_ += n;
            free_ -= n;
            size_ += n;
            count -= n;
            data_.SetLastBlockUsed(used_);
        }
        return start;
    }
    // Fills reserved bytes; on any thread, for bytes no other thread fills at the same time.
    void CopyAt(std::size_t offset, const std::uint8_t* bytes, std::size_t count)
    {
        while (count > 0) {
            const std::size_t within = offset % TJPEGData::kBlockSize;
            const std::size_t n = std::min(count, TJPEGData::kBlockSize - within);
            std::memcpy(data_.BlockAt(offset / TJPEGData::kBlockSize) + within, bytes, n);
            offset += n;
            bytes += n;
            count -= n;
        }
    }

private:
    void NextBlock()
    {
        if (block_ != nullptr)
            data_.SetLastBlockUsed(TJPEGData::kBlockSize);
        block_ = data_.AppendBlock();
        if (block_ == nullptr)
            throw std::bad_alloc();
        used_ = 0;
        free_ = TJPEGData::kBlockSize;
    }

    TJPEGData& data_;
    std::uint8_t* block_ = nullptr;
    std::size_t used_ = 0;
    std::size_t free_ = 0;
    std::size_t size_ = 0;
};

// jcmarker.c: DQT for each table the components use, then SOF.
void WriteFrameHeader(Output& out, const Layout& layout)
{
    std::array<bool, NUM_QUANT_TBLS> sent{};
    bool wide = false;
    for (const Component& c : layout.components) {
        const auto& table = layout.quant[static_cast<std::size_t>(c.quantTable)];
        bool prec = false;
        for (std::uint16_t q : table)
            prec = prec || q > 255;
        wide = wide || prec;
        if (sent[static_cast<std::size_t>(c.quantTable)])
            continue;
        sent[static_cast<std::size_t>(c.quantTable)] = true;
        out.Put(0xFF);
        out.Put(0xDB);
        out.Put2(prec ? DCTSIZE2 * 2 + 1 + 2 : DCTSIZE2 + 1 + 2);
        out.Put(static_cast<std::uint8_t>(c.quantTable + (prec ? 16 : 0)));
        for (int k = 0; k < DCTSIZE2; ++k) {
            const unsigned q =
                table[static_cast<std::size_t>(kNaturalOrder[static_cast<std::size_t>(k)])];
            if (prec)
                out.Put(static_cast<std::uint8_t>(q >> 8));
            out.Put(static_cast<std::uint8_t>(q & 0xFF));
        }
    }
    std::uint8_t code = 0xC0;
    if (layout.progressive)
        code = 0xC2;
    else if (wide)
        code = 0xC1;
    out.Put(0xFF);
    out.Put(code);
    out.Put2(static_cast<unsigned>(3 * layout.components.size() + 2 + 5 + 1));
    out.Put(8);
    out.Put2(static_cast<unsigned>(layout.height));
    out.Put2(static_cast<unsigned>(layout.width));
    out.Put(static_cast<std::uint8_t>(layout.components.size()));
    for (const Component& c : layout.components) {
        out.Put(static_cast<std::uint8_t>(c.id));
        out.Put(static_cast<std::uint8_t>((c.h << 4) + c.v));
        out.Put(static_cast<std::uint8_t>(c.quantTable));
    }
}

void WriteTable(Output& out, const JHUFF_TBL& table, int index, bool ac)
{
    int count = 0;
    for (int l = 1; l <= 16; ++l)
        count += table.bits[l];
    out.Put(0xFF);
    out.Put(0xC4);
    out.Put2(static_cast<unsigned>(count + 2 + 1 + 16));
    out.Put(static_cast<std::uint8_t>(index + (ac ? 0x10 : 0)));
    for (int l = 1; l <= 16; ++l)
        out.Put(table.bits[l]);
    for (int i = 0; i < count; ++i)
        out.Put(table.huffval[i]);
}

// jcmarker.c: the scan's tables (each once), then SOS.
void WriteScanHeader(Output& out, const Layout& layout, const Scan& scan,
                     const std::array<JHUFF_TBL, kTables>& tables)
{
    std::array<bool, kTables> sent{};
    for (int ci : scan.components) {
        const Component& c = layout.components[static_cast<std::size_t>(ci)];
        if (scan.Ss == 0 && scan.Ah == 0 && !sent[static_cast<std::size_t>(DcSlot(c.dcTable))]) {
            sent[static_cast<std::size_t>(DcSlot(c.dcTable))] = true;
            WriteTable(out, tables[static_cast<std::size_t>(DcSlot(c.dcTable))], c.dcTable, false);
        }
        if (scan.Se != 0 && !sent[static_cast<std::size_t>(AcSlot(c.acTable))]) {
            sent[static_cast<std::size_t>(AcSlot(c.acTable))] = true;
            WriteTable(out, tables[static_cast<std::size_t>(AcSlot(c.acTable))], c.acTable, true);
        }
    }
    out.Put(0xFF);
    out.Put(0xDA);
    out.Put2(static_cast<unsigned>(scan.components.size() * 2 + 2 + 1 + 3));
    out.Put(static_cast<std::uint8_t>(scan.components.size()));
    for (int ci : scan.components) {
        const Component& c = layout.components[static_cast<std::size_t>(ci)];
        out.Put(static_cast<std::uint8_t>(c.id));
        const int td = scan.Ss == 0 && scan.Ah == 0 ? c.dcTable : 0;
        const int ta = scan.Se != 0 ? c.acTable : 0;
        out.Put(static_cast<std::uint8_t>((td << 4) + ta));
    }
    out.Put(static_cast<std::uint8_t>(scan.Ss));
    out.Put(static_cast<std::uint8_t>(scan.Se));
    out.Put(static_cast<std::uint8_t>((scan.Ah << 4) + scan.Al));
}

// ---------------------------------------------------------------------------------------------
// One scan over the MCUs held.

class ScanCoder {
public:
    ScanCoder(const Layout& layout, const Scan& scan, const ParallelEncoding& how)
        : layout_(layout), scan_(scan), how_(how), geometry_(layout, scan), kind_(KindOf(scan))
    {
        for (std::size_t i = 0; i < scan.components.size(); ++i) {
            const Component& c = layout.components[static_cast<std::size_t>(scan.components[i])];
            dcSlot_[i] = DcSlot(c.dcTable);
            acSlot_[i] = AcSlot(c.acTable);
        }
    }

    // Splits MCUs first .. end-1 (of the whole scan) into segments.
    void Split(long first, long end, unsigned threads)
    {
        segments_.clear();
        const long count = end - first;
        long size = how_.segmentMcus > 0 ? how_.segmentMcus : 0;
        if (size == 0) {
            // Enough segments for every thread to take several, none too small to pay.
            const long blocksPerMcu = geometry_.interleaved ? 6 : 1;
            size = std::max(2048 / blocksPerMcu, count / (static_cast<long>(threads) * 4 + 1));
        }
        for (long m = first; m < end; m += size)
            segments_.push_back({m, std::min(end, m + size)});
    }

    bool IsAc() const { return kind_ == ScanKind::kAcFirst || kind_ == ScanKind::kAcRefine; }

    std::size_t Segments() const { return segments_.size(); }

    // The state at each segment's start, in three steps: BeginHandOver (entry is the state at
    // the first segment's), CountSegment for each segment (on any thread), then EndHandOver.
    void BeginHandOver(const CoderState& entry)
    {
        entries_.assign(segments_.size(), CoderState{});
        summaries_.assign(IsAc() ? segments_.size() : 0, SegmentSummary{});
        entry_ = entry;
        if (segments_.empty())
            return;
        entries_[0].lastDc = entry.lastDc;
        entries_[0].eobRun = entry.eobRun;
        entries_[0].buffered = entry.buffered;
        entries_[0].correction = entry.correction;
        if (kind_ == ScanKind::kSequential || kind_ == ScanKind::kDcFirst) {
            const int Al = kind_ == ScanKind::kDcFirst ? scan_.Al : 0;
            for (std::size_t s = 1; s < segments_.size(); ++s) {
                if (how_.drop == ParallelEncoding::Drop::kDcPrediction)
                    continue;
                for (std::size_t i = 0; i < scan_.components.size(); ++i)
                    entries_[s].lastDc[i] =
                        static_cast<int>(
                            LastBlockOf(layout_, scan_, geometry_, segments_[s].first - 1, i)[0]) >>
                        Al;
            }
        }
    }

    // Gathers a segment's statistics (on any thread, after BeginHandOver and BeginCount). A
    // segment of a DC or sequential scan starts from its entry state; one of an AC scan from
    // none, counting nothing before its first symbol block and noting instead the correction
    // bits each block before it leaves: EndHandOver then counts what those blocks emit.
    void CountSegment(std::size_t s, bool lastWindow)
    {
        if (counts_.size() != segments_.size())
            throw NotProved{};
        if (!IsAc()) {
            CoderState state = EntryState(s, false);
            CountingSink sink(counts_[s], true);
            CodeSegment(sink, state, s, lastWindow);
            return;
        }
        SegmentSummary& summary = summaries_[s];
        CoderState state;
        state.leading = &summary.leadingBits;
        CountingSink sink(counts_[s], false);
        CodeSegment(sink, state, s, lastWindow);
        summary.hasSymbol = state.leading == nullptr;
        summary.exitRun = state.eobRun;
        summary.exitBits = state.buffered;
        counts_[s].runsCapped = state.runsCapped;
        counts_[s].buffersFlushed = state.buffersFlushed;
    }

    // The serial pass over the segment ends of an AC scan (after the statistics): the state at
    // each segment's start, replayed from the scan's start with the forced flushes, and what
    // each segment emits before its first symbol block added to its statistics.
    void EndHandOver(bool lastWindow)
    {
        if (!IsAc())
            return;
        unsigned run = entry_.eobRun, bits = entry_.buffered;
        for (std::size_t s = 0; s < segments_.size(); ++s) {
            entries_[s].eobRun = run;
            entries_[s].buffered = bits;
            Counts& counts = counts_[s];
            const SegmentSummary& summary = summaries_[s];
            for (std::uint8_t leading : summary.leadingBits) {
                ++run;
                bits += leading;
                if (run == kLongestEobRun || bits > kMostBufferedBits) {
                    ++(run == kLongestEobRun ? counts.runsCapped : counts.buffersFlushed);
                    CountRun(counts, run, bits);
                    run = 0;
                    bits = 0;
                }
            }
            if (summary.hasSymbol) {
                CountRun(counts, run, bits);
                run = summary.exitRun;
                bits = summary.exitBits;
            } else if (lastWindow && s + 1 == segments_.size()) {
                CountRun(counts, run, bits);
            }
        }
        summaries_.clear();
    }

    void BeginCount() { counts_.assign(segments_.size(), Counts{}); }

    // The sum of all segments' statistics.
    void AddCounts(Counts& total) const
    {
        for (const Counts& counts : counts_) {
            for (int t = 0; t < kTables; ++t)
                for (int k = 0; k < 257; ++k)
                    total.frequency[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)] +=
                        counts.frequency[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)];
            total.extraBits += counts.extraBits;
        }
    }

    // Each segment's length from its statistics and the tables, hence its bit position; the
    // scan's first bit is at openBits of its open byte.
    void Plan(const std::array<CodeTable, kTables>& tables, int openBits)
    {
        tables_ = &tables;
        offsets_.assign(segments_.size(), 0);
        lengths_.assign(segments_.size(), 0);
        std::uint64_t position = static_cast<std::uint64_t>(openBits);
        for (std::size_t s = 0; s < segments_.size(); ++s) {
            const std::uint64_t bits = SegmentBits(s, tables);
            lengths_[s] = bits;
            offsets_[s] = how_.drop == ParallelEncoding::Drop::kBitPosition
                              ? 0
                              : static_cast<int>(position % 8);
            if (how_.report)
                ReportSegment(s, position);
            position += bits;
        }
        written_.resize(segments_.size());
    }

    // The bits segment s takes with the tables, by its statistics.
    std::uint64_t SegmentBits(std::size_t s, const std::array<CodeTable, kTables>& tables) const
    {
        std::uint64_t bits = counts_[s].extraBits;
        for (int t = 0; t < kTables; ++t)
            for (int k = 0; k < 256; ++k) {
                const long n =
                    counts_[s].frequency[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)];
                if (n == 0)
                    continue;
                const int size =
                    tables[static_cast<std::size_t>(t)].size[static_cast<std::size_t>(k)];
                if (size == 0)
                    throw NotProved{};
                bits += static_cast<std::uint64_t>(n) * static_cast<unsigned>(size);
            }
        return bits;
    }

    // What segment s, which starts at bit position start of the scan, adds to the report.
    void ReportSegment(std::size_t s, std::uint64_t start) const
    {
        ParallelReport* report = how_.report;
        ++report->segments;
        report->withBitOffset += start > 0 && start % 8 != 0;
        report->withEobRun += entries_[s].eobRun > 0;
        report->withCorrectionBits += entries_[s].buffered > 0;
        if (s > 0)
            for (std::size_t i = 0; i < scan_.components.size(); ++i)
                if (entries_[s].lastDc[i] != 0) {
                    ++report->withDcPrediction;
                    break;
                }
        report->runsCapped += counts_[s].runsCapped;
        report->buffersFlushed += counts_[s].buffersFlushed;
    }

    // Codes a segment at its bit position (on any thread, after Plan).
    void WriteSegment(std::size_t s, bool lastWindow)
    {
        CoderState state = EntryState(s, true);
        WritingSink sink(*tables_, written_[s], offsets_[s],
                         static_cast<std::size_t>(lengths_[s] / 8 + lengths_[s] / 512 + 16));
        if (how_.drop != ParallelEncoding::Drop::kNothing)
            sink.Lenient();
        CodeSegment(sink, state, s, lastWindow);
        sink.Finish();
        if (written_[s].bitsWritten != lengths_[s] && how_.drop == ParallelEncoding::Drop::kNothing)
            throw NotProved{};
    }

    // Joins the written segments onto the open byte of the scan, and lets their memory go.
    // The bytes between the shared ones are copied on the threads.
    void Join(Output& out, std::uint8_t& openByte, int& openBits, Workers& workers)
    {
        struct Copy {
            std::size_t to;
            const std::uint8_t* from;
            std::size_t count;
        };
        std::vector<Copy> copies;
        copies.reserve(segments_.size());
        for (std::size_t s = 0; s < segments_.size(); ++s) {
            SegmentBytes& segment = written_[s];
            if (how_.drop == ParallelEncoding::Drop::kBitPosition && openBits != 0) {
                // Each segment taken as starting on a byte of its own.
                out.PutStuffed(static_cast<std::uint8_t>(openByte | (0xFF >> openBits)));
                openByte = 0;
                openBits = 0;
            }
            if (segment.firstOffset != openBits && how_.drop == ParallelEncoding::Drop::kNothing)
                throw NotProved{};
            std::size_t from = 0;
            if (segment.firstOffset != 0 && !segment.bytes.empty()) {
                out.PutStuffed(static_cast<std::uint8_t>(openByte | segment.bytes[0]));
                from = 1;
                openByte = segment.tail;
                openBits = segment.tailBits;
            } else if (segment.firstOffset != 0) {
                openByte = static_cast<std::uint8_t>(openByte | segment.tail);
                openBits = segment.tailBits;
            } else {
                openByte = segment.tail;
                openBits = segment.tailBits;
            }
            const std::size_t count = segment.bytes.size() - from;
            copies.push_back({out.Reserve(count), segment.bytes.data() + from, count});
        }
        workers.Run(copies.size(), [&](std::size_t i) {
            out.CopyAt(copies[i].to, copies[i].from, copies[i].count);
        });
        for (SegmentBytes& segment : written_)
            segment = SegmentBytes{};
    }

    // The state after the last segment, for a window that follows.
    void ExitState(CoderState& state) const
    {
        if (segments_.empty())
            return;
        const long last = segments_.back().end - 1;
        if (kind_ == ScanKind::kSequential || kind_ == ScanKind::kDcFirst) {
            const int Al = kind_ == ScanKind::kDcFirst ? scan_.Al : 0;
            for (std::size_t i = 0; i < scan_.components.size(); ++i)
                state.lastDc[i] =
                    static_cast<int>(LastBlockOf(layout_, scan_, geometry_, last, i)[0]) >> Al;
        }
    }

    const ScanGeometry& Geometry() const { return geometry_; }

private:
    // The statistics of the emission of a pending run of blocks with its correction bits.
    void CountRun(Counts& counts, unsigned run, unsigned bits) const
    {
        if (run == 0)
            return;
        const int size = BitsOf(static_cast<int>(run)) - 1;
        if (size > 14)
            throw NotProved{};
        ++counts
              .frequency[static_cast<std::size_t>(acSlot_[0])][static_cast<std::size_t>(size << 4)];
        counts.extraBits += static_cast<unsigned>(size) + bits;
    }

    const JCOEF* Block(long m) const
    {
        const long row = m / geometry_.mcusAcross;
        const long column = m % geometry_.mcusAcross;
        const Component& c = layout_.components[static_cast<std::size_t>(scan_.components[0])];
        return c.Block(static_cast<int>(row), static_cast<int>(column));
    }

    // A segment's entry state; for writing, the correction bits of the pending run are read
    // again from its blocks.
    CoderState EntryState(std::size_t s, bool withBits) const
    {
        CoderState state = TrueEntryState(s, withBits);
        if (s > 0 && how_.drop == ParallelEncoding::Drop::kEobRun)
            state.eobRun = 0;
        if (s > 0 && how_.drop == ParallelEncoding::Drop::kCorrectionBits)
            state.buffered = 0;
        return state;
    }

    CoderState TrueEntryState(std::size_t s, bool withBits) const
    {
        CoderState state;
        state.lastDc = entries_[s].lastDc;
        state.eobRun = entries_[s].eobRun;
        state.buffered = entries_[s].buffered;
        if (s == 0) {
            state.correction = entries_[0].correction;
            return state;
        }
        if (!withBits || kind_ != ScanKind::kAcRefine || state.buffered == 0)
            return state;
        if (state.eobRun == 0 || static_cast<long>(state.eobRun) > segments_[s].first)
            throw NotProved{};
        unsigned n = 0;
        for (long m = segments_[s].first - static_cast<long>(state.eobRun); m < segments_[s].first;
             ++m) {
            const JCOEF* block = Block(m);
            const BlockPending pending = PendingOf(block, scan_, true);
            for (int k = std::max(pending.lastSymbolPosition + 1, scan_.Ss); k <= scan_.Se; ++k) {
                int temp = block[k];
                if (temp < 0)
                    temp = -temp;
                temp >>= scan_.Al;
                if (temp > 1) {
                    if (n >= kMaxCorrectionBits)
                        throw NotProved{};
                    state.correction[n++] = static_cast<char>(temp & 1);
                }
            }
        }
        if (n != state.buffered)
            throw NotProved{};
        return state;
    }

    template <typename Sink>
    void CodeSegment(Sink& sink, CoderState& state, std::size_t s, bool lastWindow) const
    {
        const Segment segment = segments_[s];
        const int Al = scan_.Al;
        switch (kind_) {
        case ScanKind::kSequential:
            for (long m = segment.first; m < segment.end; ++m)
                ForEachBlock(layout_, scan_, geometry_, m, [&](int i, const JCOEF* block) {
                    CodeSequential(sink, block, state.lastDc[static_cast<std::size_t>(i)],
                                   dcSlot_[static_cast<std::size_t>(i)],
                                   acSlot_[static_cast<std::size_t>(i)]);
                });
            break;
        case ScanKind::kDcFirst:
            for (long m = segment.first; m < segment.end; ++m)
                ForEachBlock(layout_, scan_, geometry_, m, [&](int i, const JCOEF* block) {
                    CodeDcFirst(sink, block, state.lastDc[static_cast<std::size_t>(i)],
                                dcSlot_[static_cast<std::size_t>(i)], Al);
                });
            break;
        case ScanKind::kDcRefine:
            for (long m = segment.first; m < segment.end; ++m)
                ForEachBlock(layout_, scan_, geometry_, m, [&](int, const JCOEF* block) {
                    sink.Bits(static_cast<std::uint32_t>(block[0] >> Al), 1);
                });
            break;
        case ScanKind::kAcFirst:
            for (long m = segment.first; m < segment.end; ++m)
                CodeAcFirst(sink, state, Block(m), scan_, acSlot_[0]);
            break;
        case ScanKind::kAcRefine:
            for (long m = segment.first; m < segment.end; ++m)
                CodeAcRefine(sink, state, Block(m), scan_, acSlot_[0]);
            break;
        }
        // Only the scan's last segment ends its pending run.
        if (IsAc() && lastWindow && s + 1 == segments_.size())
            EmitEobRun(sink, state, acSlot_[0]);
    }

    struct Segment {
        long first;
        long end;
    };

    const Layout& layout_;
    const Scan& scan_;
    const ParallelEncoding& how_;
    ScanGeometry geometry_;
    ScanKind kind_;
    std::array<int, MAX_COMPS_IN_SCAN> dcSlot_{}, acSlot_{};
    std::vector<Segment> segments_;
    std::vector<CoderState> entries_;
    std::vector<SegmentSummary> summaries_;
    CoderState entry_;
    std::vector<Counts> counts_;
    const std::array<CodeTable, kTables>* tables_ = nullptr;
    std::vector<int> offsets_;
    std::vector<std::uint64_t> lengths_;
    std::vector<SegmentBytes> written_;
};

// jpeg_gen_optimal_table builds the table of a scan from its statistics (and clobbers them).
bool GenerateGuarded(jpeg_compress_struct& cinfo, ErrorManager& err, JHUFF_TBL& table,
                     std::array<long, 257>& frequency) noexcept
{
    if (setjmp(err.jump))
        return false;
    jpeg_gen_optimal_table(&cinfo, &table, frequency.data());
    return true;
}

JHUFF_TBL OptimalTable(std::array<long, 257> frequency)
{
    ErrorManager err{};
    InitErrors(err);
    jpeg_compress_struct cinfo{};
    cinfo.err = &err.pub;
    JHUFF_TBL table{};
    bool built = false;
    if (setjmp(err.jump) == 0) {
        jpeg_create_compress(&cinfo);
        built = true;
    }
    const bool done = built && GenerateGuarded(cinfo, err, table, frequency);
    jpeg_destroy_compress(&cinfo);
    if (!done)
        throw NotProved{};
    return table;
}

void Allocate(Layout& layout, int firstMcuRow, int mcuRows)
{
    for (Component& c : layout.components) {
        const int unitRows = layout.components.size() > 1 ? c.v : 1;
        c.firstBlockRow = firstMcuRow * unitRows;
        c.heldBlockRows = mcuRows * unitRows;
        if (c.coefficients == nullptr)
            c.coefficients = std::make_unique_for_overwrite<JCOEF[]>(
                static_cast<std::size_t>(c.heldBlockRows) * static_cast<std::size_t>(c.stride) *
                DCTSIZE2);
    }
}

// Gives the pages of the coefficients back to the system on every thread at once: one thread
// alone would spend a tenth of a large picture's time in the kernel doing it when they are
// freed. The memory is freed afterwards as usual.
void ReleaseCoefficients(Layout& layout, Workers& workers)
{
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::size_t kChunk = 4 << 20;
    std::vector<std::pair<std::uintptr_t, std::size_t>> ranges;
    for (const Component& c : layout.components) {
        if (c.coefficients == nullptr)
            continue;
        const auto begin = reinterpret_cast<std::uintptr_t>(c.coefficients.get());
        const std::uintptr_t end = begin + static_cast<std::size_t>(c.heldBlockRows) *
                                               static_cast<std::size_t>(c.stride) * DCTSIZE2 *
                                               sizeof(JCOEF);
        for (std::uintptr_t from = (begin + kPage - 1) & ~(kPage - 1); from + kPage <= end;
             from += kChunk)
            ranges.emplace_back(from,
                                std::min<std::uintptr_t>(kChunk, (end - from) & ~(kPage - 1)));
    }
    workers.Run(ranges.size(), [&](std::size_t i) {
        ::madvise(reinterpret_cast<void*>(ranges[i].first), ranges[i].second, MADV_DONTNEED);
    });
}

void ComputeBands(const TBitmap& bitmap, const EncoderSettings& settings, Layout& layout,
                  Workers& workers, int firstMcuRow, int mcuRows, int bandMcuRows)
{
    const int bands = DivRoundUp(mcuRows, bandMcuRows);
    workers.Run(static_cast<std::size_t>(bands), [&](std::size_t b) {
        const int first = firstMcuRow + static_cast<int>(b) * bandMcuRows;
        CompressBand({&bitmap, &settings, &layout, first,
                      std::min(bandMcuRows, firstMcuRow + mcuRows - first)});
    });
}

// The MCU rows of a band. In a greyscale picture an MCU row is one block row; the rows of a band
// are counted in the interleaved MCU all the same, which for one component is the block.
// Progressive: every thread takes a few bands. Baseline: bands of two MCU rows, two for each
// thread in a window, so that the window's coefficients stay small beside the bitmap (for 15
// threads and 12,000 pixels across, 35 MB).
int BandMcuRows(const ParallelEncoding& how, const Layout& layout, unsigned threads)
{
    if (how.bandMcuRows > 0)
        return how.bandMcuRows;
    return layout.progressive
               ? std::max(1, std::min(64, layout.mcuRows / static_cast<int>(threads * 2 + 1)))
               : kBaselineBandMcuRows;
}

// Runs step(coder, segment) for every segment of the coders from first to end, on the threads.
template <typename Step>
void ForEverySegment(Workers& workers, std::vector<ScanCoder>& coders, Step step,
                     std::size_t first = 0,
                     std::size_t end = std::numeric_limits<std::size_t>::max())
{
    std::vector<std::pair<std::size_t, std::size_t>> tasks;
    for (std::size_t c = first; c < std::min(end, coders.size()); ++c)
        for (std::size_t s = 0; s < coders[c].Segments(); ++s)
            tasks.emplace_back(c, s);
    workers.Run(tasks.size(),
                [&](std::size_t t) { step(coders[tasks[t].first], tasks[t].second); });
}

// The optimal tables of one progressive scan from the statistics of all its segments, into the
// slots its components use.
void BuildScanTables(const Layout& layout, const Scan& scan, const Counts& total,
                     std::array<JHUFF_TBL, kTables>& tables, std::array<CodeTable, kTables>& codes)
{
    const bool dcTables = scan.Ss == 0 && scan.Ah == 0;
    const bool acTables = scan.Se != 0;
    if (!dcTables && !acTables)
        return;
    std::array<bool, kTables> built{};
    for (int ci : scan.components) {
        const Component& c = layout.components[static_cast<std::size_t>(ci)];
        const auto slot =
            static_cast<std::size_t>(dcTables ? DcSlot(c.dcTable) : AcSlot(c.acTable));
        if (built[slot])
            continue;
        built[slot] = true;
        tables[slot] = OptimalTable(total.frequency[slot]);
        codes[slot] = Derive(tables[slot]);
    }
}

// Progressive: the statistics of every scan at once; then, the tables built, each scan's
// segments.
void EncodeProgressive(const TBitmap& bitmap, const EncoderSettings& settings,
                       const ParallelEncoding& how, Workers& workers, unsigned threads,
                       Layout& layout, Output& out)
{
    Allocate(layout, 0, layout.mcuRows);
    ComputeBands(bitmap, settings, layout, workers, 0, layout.mcuRows,
                 BandMcuRows(how, layout, threads));
    std::vector<ScanCoder> coders;
    coders.reserve(layout.scans.size());
    for (const Scan& scan : layout.scans) {
        coders.emplace_back(layout, scan, how);
        coders.back().Split(0, coders.back().Geometry().mcuCount, threads);
        coders.back().BeginHandOver(CoderState{});
        coders.back().BeginCount();
    }
    ForEverySegment(workers, coders,
                    [](ScanCoder& coder, std::size_t s) { coder.CountSegment(s, true); });
    for (ScanCoder& coder : coders)
        coder.EndHandOver(true);
    std::vector<std::array<JHUFF_TBL, kTables>> tables(layout.scans.size());
    std::vector<std::array<CodeTable, kTables>> codes(layout.scans.size());
    for (std::size_t i = 0; i < layout.scans.size(); ++i) {
        Counts total;
        coders[i].AddCounts(total);
        BuildScanTables(layout, layout.scans[i], total, tables[i], codes[i]);
        // Each scan starts on a byte of its own, after its header.
        coders[i].Plan(codes[i], 0);
    }
    // Scan by scan, so that the bytes of one scan at a time are held beside the stream.
    for (std::size_t i = 0; i < layout.scans.size(); ++i) {
        ForEverySegment(
            workers, coders, [](ScanCoder& coder, std::size_t s) { coder.WriteSegment(s, true); },
            i, i + 1);
        WriteScanHeader(out, layout, layout.scans[i], tables[i]);
        std::uint8_t openByte = 0;
        int openBits = 0;
        coders[i].Join(out, openByte, openBits, workers);
        if (openBits != 0)
            out.PutStuffed(static_cast<std::uint8_t>(openByte | (0xFF >> openBits)));
    }
}

// Baseline: one scan with libjpeg's standard tables, coded window by window so that only the
// coefficients of a few bands are held at once.
void EncodeBaseline(const TBitmap& bitmap, const EncoderSettings& settings,
                    const ParallelEncoding& how, Workers& workers, unsigned threads, Layout& layout,
                    Output& out)
{
    const Scan& scan = layout.scans[0];
    std::array<JHUFF_TBL, kTables> tables{};
    std::array<CodeTable, kTables> codes{};
    for (int t = 0; t < 2; ++t) {
        tables[static_cast<std::size_t>(DcSlot(t))] =
            layout.standardDc[static_cast<std::size_t>(t)];
        tables[static_cast<std::size_t>(AcSlot(t))] =
            layout.standardAc[static_cast<std::size_t>(t)];
    }
    for (int ci : scan.components) {
        const Component& c = layout.components[static_cast<std::size_t>(ci)];
        codes[static_cast<std::size_t>(DcSlot(c.dcTable))] =
            Derive(tables[static_cast<std::size_t>(DcSlot(c.dcTable))]);
        codes[static_cast<std::size_t>(AcSlot(c.acTable))] =
            Derive(tables[static_cast<std::size_t>(AcSlot(c.acTable))]);
    }
    WriteScanHeader(out, layout, scan, tables);
    const int bandMcuRows = BandMcuRows(how, layout, threads);
    const int windowMcuRows = bandMcuRows * static_cast<int>(threads) * kBaselineBandsPerThread;
    CoderState state;
    std::uint8_t openByte = 0;
    int openBits = 0;
    for (int first = 0; first < layout.mcuRows; first += windowMcuRows) {
        const int rows = std::min(windowMcuRows, layout.mcuRows - first);
        const bool last = first + rows == layout.mcuRows;
        Allocate(layout, first, std::min(windowMcuRows, layout.mcuRows));
        ComputeBands(bitmap, settings, layout, workers, first, rows, bandMcuRows);
        std::vector<ScanCoder> coders;
        coders.emplace_back(layout, scan, how);
        ScanCoder& coder = coders.back();
        // A scan of one component has an MCU a block, a row of them a block row.
        const long perRow = coder.Geometry().mcusAcross;
        const long unitRows = layout.components.size() > 1 ? 1 : layout.components[0].v;
        const long firstMcu = static_cast<long>(first) * unitRows * perRow;
        const long endMcu = std::min(coder.Geometry().mcuCount,
                                     static_cast<long>(first + rows) * unitRows * perRow);
        coder.Split(firstMcu, endMcu, threads);
        coder.BeginHandOver(state);
        coder.BeginCount();
        ForEverySegment(workers, coders,
                        [last](ScanCoder& c, std::size_t s) { c.CountSegment(s, last); });
        coder.EndHandOver(last);
        coder.Plan(codes, openBits);
        ForEverySegment(workers, coders,
                        [last](ScanCoder& c, std::size_t s) { c.WriteSegment(s, last); });
        coder.Join(out, openByte, openBits, workers);
        coder.ExitState(state);
    }
    if (openBits != 0)
        out.PutStuffed(static_cast<std::uint8_t>(openByte | (0xFF >> openBits)));
}

void Encode(const TBitmap& bitmap, const EncoderSettings& settings, const ParallelEncoding& how,
            Workers& workers, unsigned threads, Layout& layout, TJPEGData& data)
{
    Output out(data);
    out.Put(OpeningMarkers(bitmap, settings));
    WriteFrameHeader(out, layout);
    if (layout.progressive)
        EncodeProgressive(bitmap, settings, how, workers, threads, layout, out);
    else
        EncodeBaseline(bitmap, settings, how, workers, threads, layout, out);
    out.Put(0xFF);
    out.Put(0xD9);
    ReleaseCoefficients(layout, workers);
}

}  // namespace

bool ParallelEncodingPays(int width, int height, const EncoderSettings& settings, unsigned threads,
                          const ThreadLender* lender)
{
    if (lender != nullptr)
        threads = std::min(threads, lender->Threads() + 1);
    if (threads < 2 || width <= 0 || height <= 0)
        return false;
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <
        (settings.ProgressiveEncoding ? kParallelProgressiveMinPixels : kParallelBaselineMinPixels))
        return false;
    return settings.ProgressiveEncoding || lender == nullptr ||
           lender->FreeThreads() >= kBaselineFreeThreadsThatPay;
}

std::uint64_t ParallelEncodingExtraBytes(int width, int height, const EncoderSettings& settings)
{
    if (settings.ProgressiveEncoding ||
        !ParallelEncodingPays(width, height, settings, settings.Processors))
        return 0;
    // Colour: an MCU of 16 x 16 pixels, four luminance blocks and one of each chroma; grey: one
    // block of 8 x 8. Each block holds 64 coefficients.
    const std::uint64_t mcuSize = settings.Greyscale ? DCTSIZE : 2 * DCTSIZE;
    const std::uint64_t blocksPerMcu = settings.Greyscale ? 1 : 6;
    const std::uint64_t mcusAcross = (static_cast<std::uint64_t>(width) + mcuSize - 1) / mcuSize;
    const std::uint64_t mcusDown = (static_cast<std::uint64_t>(height) + mcuSize - 1) / mcuSize;
    const std::uint64_t windowRows =
        std::min<std::uint64_t>(mcusDown, std::uint64_t{kBaselineBandMcuRows} *
                                              kBaselineBandsPerThread * settings.Processors);
    return windowRows * mcusAcross * blocksPerMcu * DCTSIZE2 * sizeof(JCOEF);
}

bool CompressInParallel(const TBitmap& bitmap, const EncoderSettings& settings,
                        const ParallelEncoding& how, const std::atomic<bool>* stop, TJPEGData& data)
{
    if (bitmap.Empty())
        return false;
    CheckEncodableSize(bitmap.Width(), bitmap.Height());
    const unsigned threads = std::max(1u, how.threads);
    try {
        Layout layout;
        layout.width = bitmap.Width();
        layout.height = bitmap.Height();
        if (!ReadLayout(layout, settings))
            return false;
        Workers workers(threads, how.lender, stop);
        Encode(bitmap, settings, how, workers, threads, layout, data);
    } catch (const NotProved&) {
        data = TJPEGData{};
        return false;
    } catch (const std::bad_alloc&) {
        data = TJPEGData{};
        return false;
    } catch (...) {
        data = TJPEGData{};
        throw;
    }
    data.width = bitmap.Width();
    data.height = bitmap.Height();
    data.greyscale = settings.Greyscale;
    return true;
}
