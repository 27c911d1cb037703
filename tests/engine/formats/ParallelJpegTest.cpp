// The parallel encoder of one large picture against libjpeg itself: every byte of what it
// makes is compared with what libjpeg makes of the same picture on one thread (the JPEG image
// object, which is cjpeg's own stream) and with cjpeg, over sizes around the edges of blocks
// and MCUs, bands and segments down to one MCU, flat, noise and patterned pictures that force
// out end-of-band runs and correction-bit buffers, and every quality. Each state handed over
// between segments is dropped once, and the bytes must then differ.
#include "formats/ParallelJpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EncoderTestSupport.h"
#include "formats/JPEGImage.h"

using namespace encoder_test;

namespace {

struct Mode {
    int quality = 75;
    bool greyscale = false;
    bool progressive = false;
};

EncoderSettings SettingsOf(const Mode& mode)
{
    EncoderSettings settings;
    settings.Greyscale = mode.greyscale;
    settings.ProgressiveEncoding = mode.progressive;
    settings.Quality = static_cast<std::uint8_t>(mode.quality);
    return settings;
}

std::string ModeName(const Mode& mode)
{
    return "q" + std::to_string(mode.quality) + (mode.greyscale ? " grey" : " colour") +
           (mode.progressive ? " progressive" : " baseline");
}

// libjpeg on one thread: the JPEG image object as the job uses it.
Bytes OneThread(std::shared_ptr<const TBitmap> bitmap, const Mode& mode)
{
    TJPEGImage jpeg;
    static_cast<EncoderSettings&>(jpeg) = SettingsOf(mode);
    jpeg.Assign(std::move(bitmap));
    jpeg.CompressBitmap();
    return jpeg.Data()->Bytes();
}

struct Split {
    int bandMcuRows = 0;
    int segmentMcus = 0;
    unsigned threads = 4;
};

Bytes Parallel(const TBitmap& bitmap, const Mode& mode, const Split& split,
               ParallelEncoding::Drop drop = ParallelEncoding::Drop::kNothing,
               ParallelReport* report = nullptr)
{
    ParallelEncoding how;
    how.threads = split.threads;
    how.bandMcuRows = split.bandMcuRows;
    how.segmentMcus = split.segmentMcus;
    how.drop = drop;
    how.report = report;
    TJPEGData data;
    EXPECT_TRUE(CompressInParallel(bitmap, SettingsOf(mode), how, nullptr, data))
        << "left to libjpeg alone";
    return data.Bytes();
}

enum class Kind { kGradient, kNoise, kFlat, kTile, kStripes };

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::kGradient: return "gradient";
    case Kind::kNoise: return "noise";
    case Kind::kFlat: return "flat";
    case Kind::kTile: return "tile";
    case Kind::kStripes: return "stripes";
    }
    return "?";
}

// A 16 x 16 tile of black and white pixels, repeated: with this seed every AC coefficient of
// its luminance blocks at quality 100 is 0 or at least 4 in magnitude, so the refinement scans
// find no newly nonzero coefficient, only correction bits, block after block, and must force
// them out whenever more than 937 are buffered. Its chroma is flat.
std::shared_ptr<TBitmap> MakeTile(int width, int height)
{
    std::mt19937 random(85);
    std::uint8_t tile[16][16];
    for (auto& row : tile)
        for (std::uint8_t& pixel : row)
            pixel = (random() & 1) != 0 ? 255 : 0;
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                bitmap->ScanLine(y)[3 * x + c] = tile[y % 16][x % 16];
    return bitmap;
}

// Noise: every coefficient matters, and refinement scans are long.
std::shared_ptr<TBitmap> MakeNoise(int width, int height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 3 * width; ++x)
            bitmap->ScanLine(y)[x] = static_cast<std::uint8_t>(random());
    return bitmap;
}

// Noise in horizontal stripes with flat grey between: runs of empty blocks that start and end
// inside segments, next to blocks full of symbols.
std::shared_ptr<TBitmap> MakeStripes(int width, int height)
{
    auto bitmap = MakeNoise(width, height, 7);
    for (int y = 0; y < height; ++y)
        if ((y / 24) % 3 != 0)
            for (int x = 0; x < 3 * width; ++x)
                bitmap->ScanLine(y)[x] = 128;
    return bitmap;
}

std::shared_ptr<TBitmap> MakeKind(Kind kind, int width, int height)
{
    switch (kind) {
    case Kind::kGradient:
        return MakePicture(width, height, static_cast<std::uint32_t>(width * 31 + height));
    case Kind::kNoise:
        return MakeNoise(width, height, static_cast<std::uint32_t>(width * 17 + height));
    case Kind::kFlat: return MakeUniformPicture(width, height, 40, 160, 220);
    case Kind::kTile: return MakeTile(width, height);
    case Kind::kStripes: return MakeStripes(width, height);
    }
    return nullptr;
}

std::vector<Mode> FourModes(int quality)
{
    std::vector<Mode> modes;
    for (bool greyscale : {false, true})
        for (bool progressive : {false, true})
            modes.push_back({quality, greyscale, progressive});
    return modes;
}

// ---------------------------------------------------------------------------------------------

struct SizeCase {
    int width;
    int height;
};

class ParallelSizes : public testing::TestWithParam<SizeCase> {};

// Sizes around multiples of 8 and 16, in every mode, with bands and segments of one MCU row
// and one MCU, of a few, and as the encoder chooses them; each picture kind.
TEST_P(ParallelSizes, EveryByteIsLibjpegs)
{
    const SizeCase size = GetParam();
    for (Kind kind : {Kind::kGradient, Kind::kNoise, Kind::kFlat, Kind::kTile})
        for (const Mode& mode : FourModes(kind == Kind::kTile ? 100 : 75)) {
            const auto bitmap = MakeKind(kind, size.width, size.height);
            const Bytes expected = OneThread(bitmap, mode);
            for (const Split& split :
                 {Split{1, 1, 4}, Split{2, 3, 3}, Split{0, 0, 4}, Split{1, 5, 1}}) {
                SCOPED_TRACE(std::string(KindName(kind)) + " " + ModeName(mode) + ", bands of " +
                             std::to_string(split.bandMcuRows) + " MCU rows, segments of " +
                             std::to_string(split.segmentMcus) + " MCUs, " +
                             std::to_string(split.threads) + " threads");
                ASSERT_EQ(Parallel(*bitmap, mode, split), expected);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Table, ParallelSizes,
                         testing::Values(SizeCase{1, 1}, SizeCase{8, 8}, SizeCase{17, 9},
                                         SizeCase{7, 15}, SizeCase{9, 16}, SizeCase{15, 17},
                                         SizeCase{16, 8}, SizeCase{31, 33}, SizeCase{32, 32},
                                         SizeCase{33, 47}, SizeCase{48, 1}, SizeCase{1, 49},
                                         SizeCase{129, 67}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// Every quality from 0 to 100, colour and grey, baseline and progressive, against cjpeg.
TEST(ParallelJpeg, EveryQualityIsCjpegs)
{
    REQUIRE_TOOL("cjpeg");
    TempDir dir;
    const auto bitmap = MakePicture(61, 45, 3);
    for (int quality = 0; quality <= 100; ++quality)
        for (const Mode& mode : FourModes(quality)) {
            SCOPED_TRACE(ModeName(mode));
            const Bytes expected =
                ReferenceJpeg(dir, *bitmap, quality, mode.greyscale, mode.progressive);
            ASSERT_EQ(Parallel(*bitmap, mode, Split{1, 7, 4}), expected);
        }
}

// The pictures that make each state at a segment's start matter, checked against cjpeg, with
// what was handed over counted so that each case is known to do what it is here for.
struct StateCase {
    const char* name;
    Kind kind;
    int width, height;
    Mode mode;
    Split split;
    ParallelEncoding::Drop needed;  // the state that this picture hands over
};

const StateCase kStateCases[] = {
    // DC predictions and bit positions inside bytes at every segment's start.
    {"noise baseline",
     Kind::kNoise,
     97,
     61,
     {90, false, false},
     {1, 3, 4},
     ParallelEncoding::Drop::kDcPrediction},
    {"gradient baseline bits",
     Kind::kGradient,
     130,
     70,
     {75, false, false},
     {2, 5, 4},
     ParallelEncoding::Drop::kBitPosition},
    {"gradient grey progressive DC",
     Kind::kGradient,
     130,
     70,
     {50, true, true},
     {1, 9, 4},
     ParallelEncoding::Drop::kDcPrediction},
    // End-of-band runs that cross segments, in stripes of flat grey between noise.
    {"stripes progressive",
     Kind::kStripes,
     200,
     300,
     {75, false, true},
     {3, 11, 4},
     ParallelEncoding::Drop::kEobRun},
    {"stripes grey progressive",
     Kind::kStripes,
     200,
     300,
     {90, true, true},
     {1, 2, 4},
     ParallelEncoding::Drop::kEobRun},
    // Correction bits buffered over segment ends, and forced out past 937 bits.
    {"tile grey progressive",
     Kind::kTile,
     160,
     96,
     {100, true, true},
     {1, 5, 4},
     ParallelEncoding::Drop::kCorrectionBits},
    {"tile progressive",
     Kind::kTile,
     160,
     96,
     {100, false, true},
     {2, 7, 4},
     ParallelEncoding::Drop::kCorrectionBits},
    {"noise progressive bits",
     Kind::kNoise,
     90,
     77,
     {100, false, true},
     {1, 13, 4},
     ParallelEncoding::Drop::kBitPosition},
};

class ParallelStates : public testing::TestWithParam<StateCase> {};

TEST_P(ParallelStates, HandedOverAndDroppedOnce)
{
    REQUIRE_TOOL("cjpeg");
    const StateCase& c = GetParam();
    TempDir dir;
    const auto bitmap = MakeKind(c.kind, c.width, c.height);
    const Bytes expected =
        ReferenceJpeg(dir, *bitmap, c.mode.quality, c.mode.greyscale, c.mode.progressive);
    ParallelReport report;
    EXPECT_EQ(Parallel(*bitmap, c.mode, c.split, ParallelEncoding::Drop::kNothing, &report),
              expected);
    switch (c.needed) {
    case ParallelEncoding::Drop::kDcPrediction: EXPECT_GT(report.withDcPrediction, 0u); break;
    case ParallelEncoding::Drop::kEobRun: EXPECT_GT(report.withEobRun, 0u); break;
    case ParallelEncoding::Drop::kCorrectionBits:
        EXPECT_GT(report.withCorrectionBits, 0u);
        EXPECT_GT(report.buffersFlushed, 0u);
        break;
    case ParallelEncoding::Drop::kBitPosition: EXPECT_GT(report.withBitOffset, 0u); break;
    case ParallelEncoding::Drop::kNothing: break;
    }
    EXPECT_NE(Parallel(*bitmap, c.mode, c.split, c.needed), expected)
        << "the encoding did not need the state it dropped";
}

INSTANTIATE_TEST_SUITE_P(Table, ParallelStates, testing::ValuesIn(kStateCases),
                         [](const testing::TestParamInfo<StateCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

// Runs of more than 0x7FFF empty blocks: a flat picture of 33,124 blocks in grey, and of as
// many chroma blocks in colour. The run is forced out where one pass forces it, whichever
// segment that falls in.
TEST(ParallelJpeg, EndOfBandRunsCappedWhereOnePassCapsThem)
{
    REQUIRE_TOOL("cjpeg");
    TempDir dir;
    struct Case {
        int width, height;
        bool greyscale;
        Split split;
    };
    for (const Case& c : {Case{1456, 1456, true, {0, 0, 4}}, Case{1456, 1456, true, {8, 4999, 3}},
                          Case{2912, 2912, false, {0, 0, 4}}}) {
        SCOPED_TRACE(std::to_string(c.width) + (c.greyscale ? " grey" : " colour"));
        const auto bitmap = MakeUniformPicture(c.width, c.height, 90, 90, 90);
        const Mode mode{75, c.greyscale, true};
        ParallelReport report;
        EXPECT_EQ(Parallel(*bitmap, mode, c.split, ParallelEncoding::Drop::kNothing, &report),
                  ReferenceJpeg(dir, *bitmap, 75, c.greyscale, true));
        EXPECT_GT(report.runsCapped, 0u);
        EXPECT_GT(report.withEobRun, 0u);
    }
}

// A colour profile goes into APP2 markers as libjpeg writes them, one marker or several; grey
// output carries none.
TEST(ParallelJpeg, ColourProfileAsLibjpegWritesIt)
{
    for (std::size_t length : {std::size_t{1}, std::size_t{3000}, std::size_t{65519},
                               std::size_t{65520}, std::size_t{140000}}) {
        auto bitmap = MakePicture(40, 24, 9);
        std::vector<std::uint8_t> profile(length);
        for (std::size_t i = 0; i < length; ++i)
            profile[i] = static_cast<std::uint8_t>(i * 7 + 3);
        bitmap->SetColourProfile(profile);
        for (const Mode& mode : FourModes(80)) {
            SCOPED_TRACE(std::to_string(length) + " bytes, " + ModeName(mode));
            EXPECT_EQ(Parallel(*bitmap, mode, Split{1, 4, 4}), OneThread(bitmap, mode));
        }
    }
}

// The threads of this process.
std::size_t ProcessThreads()
{
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                      std::filesystem::directory_iterator()));
}

// A lender of threads of its own, each waiting for work to join. It notes which threads did
// tasks, and the most threads the process had while one was done. FreeThreads says what it is
// told to say.
class TestLender : public ThreadLender {
public:
    TestLender(unsigned threads, unsigned free) : free_(free)
    {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] { Serve(); });
    }
    ~TestLender() override
    {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    unsigned Threads() const override { return static_cast<unsigned>(threads_.size()); }
    unsigned FreeThreads() const override { return free_; }

    void Share(unsigned most, const std::function<bool()>& takeOne) override
    {
        // Every thread that may join has joined before the caller's thread takes a task, so that
        // each round is shared however the system schedules the threads.
        {
            std::unique_lock lock(mutex_);
            takeOne_ = &takeOne;
            room_ = std::min<unsigned>(most, static_cast<unsigned>(threads_.size()));
            wake_.notify_all();
            joined_.wait(lock, [this] { return room_ == 0; });
        }
        while (Counted(takeOne)) {
        }
        std::unique_lock lock(mutex_);
        room_ = 0;
        left_.wait(lock, [this] { return lent_ == 0; });
        takeOne_ = nullptr;
    }

    std::set<std::thread::id> workers;  // threads that did a task, the lender's or the caller's
    std::size_t mostThreads = 0;        // of the process, while a task was done

private:
    bool Counted(const std::function<bool()>& takeOne)
    {
        const std::size_t threads = ProcessThreads();
        if (!takeOne())
            return false;
        std::lock_guard lock(mutex_);
        workers.insert(std::this_thread::get_id());
        mostThreads = std::max(mostThreads, threads);
        return true;
    }

    void Serve()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return ending_ || room_ > 0; });
            if (ending_)
                return;
            --room_;
            ++lent_;
            joined_.notify_all();
            const std::function<bool()>& takeOne = *takeOne_;
            lock.unlock();
            while (Counted(takeOne)) {
            }
            lock.lock();
            if (--lent_ == 0)
                left_.notify_all();
        }
    }

    const unsigned free_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable joined_;
    std::condition_variable left_;
    const std::function<bool()>* takeOne_ = nullptr;
    unsigned room_ = 0;
    unsigned lent_ = 0;
    bool ending_ = false;
};

TEST(ParallelJpeg, StopRequestEndsTheEncoding)
{
    const auto bitmap = MakePicture(300, 200);
    std::atomic<bool> stop{true};
    ParallelEncoding how;
    how.threads = 4;
    TJPEGData data;
    EXPECT_THROW(CompressInParallel(*bitmap, SettingsOf({75, false, true}), how, &stop, data),
                 EStopped);
}

TEST(ParallelJpeg, PaysOnlyForLargePicturesAndSeveralThreads)
{
    const EncoderSettings progressive = SettingsOf({100, false, true});
    const EncoderSettings baseline = SettingsOf({75, false, false});
    EXPECT_FALSE(ParallelEncodingPays(12000, 8000, progressive, 1));
    EXPECT_FALSE(ParallelEncodingPays(12000, 8000, baseline, 1));
    EXPECT_FALSE(ParallelEncodingPays(640, 480, progressive, 15));
    EXPECT_FALSE(ParallelEncodingPays(0, 8000, progressive, 15));
    EXPECT_TRUE(ParallelEncodingPays(12000, 8000, progressive, 2));
    EXPECT_TRUE(ParallelEncodingPays(12000, 8000, baseline, 2));
    EXPECT_TRUE(ParallelEncodingPays(2000, 2000, progressive, 15));
    EXPECT_TRUE(ParallelEncodingPays(1000, 1000, progressive, 15));
    EXPECT_FALSE(ParallelEncodingPays(1000, 999, progressive, 15));
    EXPECT_FALSE(ParallelEncodingPays(2000, 2000, baseline, 15));
    EXPECT_TRUE(ParallelEncodingPays(4000, 2000, baseline, 15));
    // With a lender, baseline only while enough of its threads are free: on one thread alone
    // the parallel encoder is slower than libjpeg in baseline mode, faster in progressive mode.
    // A lender that lends no thread leaves every picture to libjpeg.
    const TestLender oneFree(4, kBaselineFreeThreadsThatPay - 1);
    const TestLender enoughFree(4, kBaselineFreeThreadsThatPay);
    const TestLender none(0, 0);
    EXPECT_FALSE(ParallelEncodingPays(12000, 8000, baseline, 15, &oneFree));
    EXPECT_TRUE(ParallelEncodingPays(12000, 8000, baseline, 15, &enoughFree));
    EXPECT_TRUE(ParallelEncodingPays(12000, 8000, progressive, 15, &oneFree));
    EXPECT_FALSE(ParallelEncodingPays(640, 480, progressive, 15, &enoughFree));
    EXPECT_FALSE(ParallelEncodingPays(12000, 8000, progressive, 15, &none));
}

// With a lender, the encoding runs on the caller's thread and the lent ones, and on no thread
// of its own; the bytes are libjpeg's.
TEST(ParallelJpeg, ThreadsOfALenderDoTheWorkAndTheBytesAreLibjpegs)
{
    const auto bitmap = MakePicture(700, 500, 9);
    for (const Mode& mode : FourModes(90)) {
        SCOPED_TRACE(ModeName(mode));
        TestLender lender(3, 3);
        const std::size_t threadsBefore = ProcessThreads();
        ParallelEncoding how;
        how.threads = 8;
        how.lender = &lender;
        how.bandMcuRows = 1;
        how.segmentMcus = 40;
        TJPEGData data;
        ASSERT_TRUE(CompressInParallel(*bitmap, SettingsOf(mode), how, nullptr, data));
        EXPECT_EQ(data.Bytes(), OneThread(bitmap, mode));
        EXPECT_GT(lender.workers.size(), 1u) << "no lent thread took a task";
        EXPECT_EQ(lender.mostThreads, threadsBefore) << "the encoding started threads of its own";
    }
}

// The JPEG image object takes the parallel encoder for a large picture when it may use several
// processors, and gives the same bytes.
TEST(ParallelJpeg, ImageObjectOnSeveralProcessorsGivesTheSameBytes)
{
    for (const Mode& mode : FourModes(90)) {
        SCOPED_TRACE(ModeName(mode));
        const int side = mode.progressive ? 1000 : 3000;
        const auto bitmap = MakePicture(side, side, 4);
        TJPEGImage jpeg;
        static_cast<EncoderSettings&>(jpeg) = SettingsOf(mode);
        jpeg.Processors = 4;
        jpeg.Assign(bitmap);
        jpeg.CompressBitmap();
        EXPECT_EQ(jpeg.Data()->Bytes(), OneThread(bitmap, mode));
        EXPECT_EQ(jpeg.Data()->width, side);
        EXPECT_EQ(jpeg.Data()->greyscale, mode.greyscale);
    }
}

}  // namespace
