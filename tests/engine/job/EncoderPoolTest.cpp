// The encoder pool on its own, with encoders that only pretend to work and that the tests hold
// and release: the memory admission within a small budget and in list order, the files in
// flight, results in list order, and stopping.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EncoderTestSupport.h"
#include "Files.h"
#include "Threads.h"
#include "conversion/Conversion.h"
#include "job/EncoderPool.h"
#include "system/Errors.h"
#include "system/StackThread.h"

using namespace encoder_test;

namespace {

// What every pretend encoder of one pool shares: the files' needs and a record of what was in
// flight. A file counts as in flight from its admission to the end of its work, a little less
// than the pool counts it, so whatever the record sees over budget the pool let through.
struct Ledger {
    std::vector<std::uint64_t> needs;
    std::uint64_t budget = 0;

    std::mutex mutex;
    std::uint64_t inFlight = 0;
    std::uint64_t largestInFlight = 0;
    int filesInFlight = 0;
    bool oversizedNotAlone = false;  // a file above the budget shared the pool with another
    std::vector<std::size_t> started;
    std::vector<pid_t> startedBy;  // the thread of each started file
    std::vector<std::size_t> admittedOrder;
    std::atomic<bool> hold{false};  // keeps files from releasedBelow on in their work while set
    std::atomic<std::size_t> releasedBelow{0};
    // Files from reserveBelow on wait before they reserve their memory; reserving counts those
    // that went on to reserve.
    std::atomic<std::size_t> reserveBelow{SIZE_MAX};
    std::atomic<std::size_t> reserving{0};
    // The times an encoder found no file to work on and went to wait for room.
    std::atomic<int> idle{0};

    void Admitted(std::size_t index)
    {
        std::lock_guard lock(mutex);
        const bool oversized = needs[index] > budget;
        if (filesInFlight > 0 && (oversized || oversizedActive))
            oversizedNotAlone = true;
        oversizedActive = oversizedActive || oversized;
        admittedOrder.push_back(index);
        inFlight += needs[index];
        ++filesInFlight;
        largestInFlight = std::max(largestInFlight, inFlight);
    }
    void Done(std::size_t index)
    {
        std::lock_guard lock(mutex);
        inFlight -= needs[index];
        --filesInFlight;
        if (needs[index] > budget)
            oversizedActive = false;
    }

private:
    bool oversizedActive = false;
};

class PretendEncoder : public EncoderPool::FileEncoder {
public:
    explicit PretendEncoder(Ledger& ledger) : ledger_(ledger) {}

    PreparedOutput Prepare(std::size_t index, EncoderPool::Admission& admission) override
    {
        {
            std::lock_guard lock(ledger_.mutex);
            ledger_.started.push_back(index);
            ledger_.startedBy.push_back(gettid());
        }
        PreparedOutput result;
        while (index >= ledger_.reserveBelow)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ledger_.reserving;
        try {
            admission.Reserve(ledger_.needs[index]);
        } catch (...) {
            result.error = std::current_exception();
            return result;
        }
        ledger_.Admitted(index);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        while (ledger_.hold && index >= ledger_.releasedBelow)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ledger_.Done(index);
        if (index % 7 == 3)
            result.error = std::make_exception_ptr(Exception("file " + std::to_string(index)));
        return result;
    }

    void Idle() noexcept override { ++ledger_.idle; }

private:
    Ledger& ledger_;
};

std::unique_ptr<EncoderPool> StartPool(Ledger& ledger, unsigned threads, std::size_t lookAhead)
{
    std::vector<std::unique_ptr<EncoderPool::FileEncoder>> encoders;
    for (unsigned i = 0; i < threads; ++i)
        encoders.push_back(std::make_unique<PretendEncoder>(ledger));
    EncoderPool::Limits limits;
    limits.filesInFlight = lookAhead;
    limits.memoryBudget = ledger.budget;
    return std::make_unique<EncoderPool>(ledger.needs.size(), limits, std::move(encoders));
}

std::string MessageOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Waits until condition holds; false if it does not within a minute (a hang guard only).
template <typename Condition>
bool WaitUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The pool's threads that have no file, or wait to be admitted, all sleeping: nothing more can
// happen until the test changes something.
bool Settled(EncoderPool& pool, Ledger& ledger)
{
    std::vector<pid_t> busy;
    {
        std::lock_guard lock(ledger.mutex);
        for (std::size_t i = 0; i < ledger.started.size(); ++i)
            if (std::find(ledger.admittedOrder.begin(), ledger.admittedOrder.end(),
                          ledger.started[i]) != ledger.admittedOrder.end())
                busy.push_back(ledger.startedBy[i]);  // in its work, held
    }
    // A thread of the pool that has no file, or waits for its reservation, sleeps in its
    // condition variable and nowhere else.
    for (const pid_t tid : pool.ThreadIds())
        if (std::find(busy.begin(), busy.end(), tid) == busy.end() &&
            test_support::ThreadState(tid) != 'S')
            return false;
    return true;
}

std::size_t Started(Ledger& ledger)
{
    std::lock_guard lock(ledger.mutex);
    return ledger.started.size();
}

TEST(EncoderPool, AdmitsFilesWithinTheBudgetAndAFileAboveItAlone)
{
    const struct {
        const char* name;
        std::vector<std::uint64_t> needs;
    } cases[] = {
        {"many files of a third of the budget", std::vector<std::uint64_t>(60, 34)},
        {"mixed sizes",
         {90, 10, 10, 50, 50, 1, 99, 100, 0, 40, 60, 30, 30, 30, 70, 5, 5, 5, 5, 95}},
        {"files above the budget among small ones",
         {10, 10, 250, 10, 10, 101, 10, 400, 400, 10, 10, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ledger ledger;
        ledger.needs = c.needs;
        ledger.budget = 100;
        auto pool = StartPool(ledger, 6, 12);
        for (std::size_t i = 0; i < c.needs.size(); ++i) {
            // Results come back in list order, each with what its file's work gave.
            const PreparedOutput result = pool->Take(i);
            EXPECT_EQ(result.error ? MessageOf(result.error) : "",
                      i % 7 == 3 ? "file " + std::to_string(i) : "");
        }
        pool.reset();
        EXPECT_LE(ledger.largestInFlight,
                  std::max(ledger.budget, *std::max_element(c.needs.begin(), c.needs.end())));
        EXPECT_FALSE(ledger.oversizedNotAlone);
        EXPECT_EQ(ledger.started.size(), c.needs.size());
    }
}

// With every file held, eight threads take exactly the six files in flight and the other two
// wait; each file taken makes room for one more; once stopped, nothing more is handed out and
// taking a file that no thread took says so at once.
TEST(EncoderPool, HandsOutNoMoreThanTheFilesInFlightAndNothingOnceStopped)
{
    Ledger ledger;
    ledger.needs = std::vector<std::uint64_t>(100, 1);
    ledger.budget = 1000;
    ledger.hold = true;
    auto pool = StartPool(ledger, 8, 6);
    ASSERT_TRUE(WaitUntil([&] { return Started(ledger) >= 6 && Settled(*pool, ledger); }));
    EXPECT_EQ(Started(ledger), 6u);

    ledger.releasedBelow = 1;
    pool->Take(0);
    ASSERT_TRUE(WaitUntil([&] { return Started(ledger) >= 7 && Settled(*pool, ledger); }));
    EXPECT_EQ(Started(ledger), 7u);
    EXPECT_THROW(pool->Take(2), Exception) << "files are taken in list order only";

    pool->Stop();
    ledger.hold = false;
    for (std::size_t i = 1; i < 7; ++i)
        pool->Take(i);
    EXPECT_THROW(pool->Take(7), EncoderPool::PoolStopped);
    pool.reset();  // waits for the files in hand
    EXPECT_EQ(Started(ledger), 7u);
}

// The list's last files are handed out as soon as there is room for them: encoders waiting
// for room are woken once a share of the look-ahead is free, or room for every file left,
// however few that is.
TEST(EncoderPool, TheLastFileIsHandedOutAsSoonAsThereIsRoomForIt)
{
    Ledger ledger;
    ledger.needs = std::vector<std::uint64_t>(9, 1);
    ledger.budget = 1000;
    auto pool = StartPool(ledger, 8, 8);
    // Every encoder has finished its file and waits for room.
    ASSERT_TRUE(WaitUntil([&] { return ledger.idle == 8; }));
    EXPECT_EQ(Started(ledger), 8u);
    pool->Take(0);
    EXPECT_TRUE(WaitUntil([&] { return Started(ledger) == 9; }))
        << "the last file waited for more room than it needs";
    for (std::size_t i = 1; i < 9; ++i)
        pool->Take(i);
}

// Files are admitted in list order: a small file that would fit waits behind an earlier one
// that does not. Stopping the pool while files wait for memory ends their wait with the pool's
// stop, which their results carry.
TEST(EncoderPool, AdmitsInListOrderAndStoppingEndsTheWaitForMemory)
{
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped while two files wait" : "the first file ends");
        Ledger ledger;
        ledger.needs = {50, 60, 10};
        ledger.budget = 100;
        ledger.hold = true;
        ledger.reserveBelow = 1;
        auto pool = StartPool(ledger, 3, 3);
        // File 0 is admitted and held; then 1 asks and does not fit beside it; then 2 asks, and
        // would fit, but 1 is before it.
        for (std::size_t asked = 1; asked <= 3; ++asked) {
            ledger.reserveBelow = asked;
            ASSERT_TRUE(
                WaitUntil([&] { return ledger.reserving == asked && Settled(*pool, ledger); }));
        }
        {
            std::lock_guard lock(ledger.mutex);
            EXPECT_EQ(ledger.admittedOrder, std::vector<std::size_t>{0});
        }
        if (stop)
            pool->Stop();
        ledger.hold = false;
        std::vector<std::string> results;
        for (std::size_t i = 0; i < 3; ++i) {
            const PreparedOutput result = pool->Take(i);
            results.push_back(result.error ? MessageOf(result.error) : "");
        }
        pool.reset();
        const std::string stopped = EncoderPool::PoolStopped().what();
        EXPECT_EQ(results, stop ? (std::vector<std::string>{"", stopped, stopped})
                                : (std::vector<std::string>{"", "", ""}));
        // Files 1 and 2 are admitted one after the other, then record it side by side.
        std::lock_guard lock(ledger.mutex);
        std::sort(ledger.admittedOrder.begin(), ledger.admittedOrder.end());
        EXPECT_EQ(ledger.admittedOrder,
                  stop ? std::vector<std::size_t>{0} : (std::vector<std::size_t>{0, 1, 2}));
    }
}

// A small file (at most a quarter of the budget over the files in flight) does not wait for
// its turn: beside file 0, held, file 1 does not fit and waits, and file 2 goes ahead of it.
TEST(EncoderPool, ASmallFileGoesAheadOfAnEarlierOneThatWaitsForMemory)
{
    Ledger ledger;
    ledger.needs = {50, 60, 100 / 4 / 3};
    ledger.budget = 100;
    ledger.hold = true;
    ledger.reserveBelow = 1;
    auto pool = StartPool(ledger, 3, 3);
    ASSERT_TRUE(WaitUntil([&] { return ledger.reserving == 1 && Settled(*pool, ledger); }));
    ledger.reserveBelow = 2;
    ASSERT_TRUE(WaitUntil([&] { return ledger.reserving == 2 && Settled(*pool, ledger); }));
    ledger.reserveBelow = 3;
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(ledger.mutex);
        return ledger.admittedOrder.size() == 2;
    }));
    {
        std::lock_guard lock(ledger.mutex);
        EXPECT_EQ(ledger.admittedOrder, (std::vector<std::size_t>{0, 2}));
    }
    ledger.hold = false;
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(pool->Take(i).error, nullptr) << i;
    std::lock_guard lock(ledger.mutex);
    EXPECT_EQ(ledger.admittedOrder, (std::vector<std::size_t>{0, 2, 1}));
    EXPECT_LE(ledger.largestInFlight, ledger.budget);
}

// Files that finish without reserving (their reading failed before their size was known) do
// not hold back the admission of the files after them: once the file before them reserves,
// the next file that asks is admitted at once, not only when that earlier file has finished.
TEST(EncoderPool, FilesFinishedWithoutReservingLetTheNextFileIn)
{
    // File 0 waits to reserve until released, then holds its memory until released; files 1
    // and 2 finish without reserving; file 3 reserves.
    struct Gates {
        std::atomic<bool> reserveFirst{false};
        std::atomic<bool> endFirst{false};
        std::atomic<int> finishedWithout{0};
        std::atomic<bool> lastAdmitted{false};
    } gates;
    class GatedEncoder : public EncoderPool::FileEncoder {
    public:
        explicit GatedEncoder(Gates& gates) : gates_(gates) {}
        PreparedOutput Prepare(std::size_t index, EncoderPool::Admission& admission) override
        {
            PreparedOutput result;
            try {
                if (index == 1 || index == 2) {
                    ++gates_.finishedWithout;
                    return result;
                }
                if (index == 0)
                    WaitUntil([&] { return gates_.reserveFirst.load(); });
                admission.Reserve(10);
                if (index == 0)
                    WaitUntil([&] { return gates_.endFirst.load(); });
                else
                    gates_.lastAdmitted = true;
            } catch (...) {
                result.error = std::current_exception();
            }
            return result;
        }

    private:
        Gates& gates_;
    };
    std::vector<std::unique_ptr<EncoderPool::FileEncoder>> encoders;
    for (int i = 0; i < 4; ++i)
        encoders.push_back(std::make_unique<GatedEncoder>(gates));
    EncoderPool::Limits limits;
    limits.filesInFlight = 4;
    limits.memoryBudget = 100;
    EncoderPool pool(4, limits, std::move(encoders));
    ASSERT_TRUE(WaitUntil([&] { return gates.finishedWithout == 2; }));
    gates.reserveFirst = true;
    const bool admitted = WaitUntil([&] { return gates.lastAdmitted.load(); });
    EXPECT_TRUE(admitted) << "file 3 waited for file 0 to finish";
    if (!admitted)
        pool.Stop();  // so that file 3 ends after all
    gates.endFirst = true;
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(pool.Take(i).error == nullptr, admitted || i != 3) << i;
}

// An encoder thread's stack (EncoderPool::kStackBytes) holds the deepest conversions, every
// layout of the reader among them, with half of it to spare. The figure is measured: the pages
// of the stack that the conversion touched.
TEST(EncoderPool, StackOfAnEncoderThreadHoldsEveryConversionWithHalfToSpare)
{
    std::vector<std::string> sources;
    for (const char* kind : {"good", "bad"})
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(QUILLMERE_TEST_DATA) + "/bmp/" + kind))
            sources.push_back(entry.path().string());
    ASSERT_GT(sources.size(), 50u);
    test_support::TempDir out;
    std::size_t deepest = 0;
    for (const bool progressive : {true, false}) {
        EncoderSettings settings;
        settings.ProgressiveEncoding = progressive;
        settings.Quality = 100;
        StackThread thread(EncoderPool::kStackBytes, [&] {
            ConversionStep step(settings);
            const OutputDirectory outDir(out.Path().string());
            for (const std::string& source : sources)
                (void)step.PrepareBitmapFile(source, outDir, (out / "out.jpg").string(), {});
        });
        thread.Join();
        deepest = std::max(deepest, thread.StackBytesTouched());
    }
    std::printf("deepest stack of a conversion: %zu KiB of %zu KiB\n", deepest >> 10,
                EncoderPool::kStackBytes >> 10);
    EXPECT_GT(deepest, 0u);
    EXPECT_LT(deepest, EncoderPool::kStackBytes / 2);
}

// Below an encoder thread's stack lies a page that may not be touched, so that a stack that
// overflows faults at once instead of writing over whatever is mapped beneath it.
TEST(EncoderPool, StackOfAnEncoderThreadEndsInAGuardPage)
{
    std::string below;  // the mapping just beneath the thread's stack, as /proc/self/maps says
    StackThread thread(EncoderPool::kStackBytes, [&] {
        const volatile char here = 0;
        const auto address = reinterpret_cast<std::uintptr_t>(&here);
        std::ifstream maps("/proc/self/maps");
        std::string line;
        std::string previous;
        std::uintptr_t previousEnd = 0;
        while (std::getline(maps, line)) {
            const std::uintptr_t start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
            const std::uintptr_t end =
                std::stoull(line.substr(line.find('-') + 1, line.find(' ')), nullptr, 16);
            if (start <= address && address < end) {
                below = previousEnd == start ? previous : "nothing";
                return;
            }
            previous = line;
            previousEnd = end;
        }
    });
    thread.Join();
    ASSERT_FALSE(below.empty()) << "the stack was not found among the mappings";
    EXPECT_NE(below.find(" ---p "), std::string::npos) << below;
}

// Encoders whose file `picture` is a large picture: read in 20 ms, then encoded in tasks of a
// millisecond each, offered to the pool's free threads (Admission::Lender) as the parallel
// encoder offers its bands and segments. The other files take a millisecond each. What each thread
// did is noted in order.
struct PictureLedger {
    std::size_t picture = 0;
    std::size_t tasks = 300;
    unsigned most = 8;            // lent threads the picture asks for
    std::uint64_t reserves = 10;  // of a budget of 1000
    unsigned lenderThreads = 0;   // what the lender said it lends at most

    std::mutex mutex;
    std::set<pid_t> pictureWorkers;         // threads that did a task of the picture
    std::vector<std::size_t> started;       // files in the order they started
    std::size_t watchFrom = SIZE_MAX;       // files from here on are watched:
    std::size_t startedBeforeLastTask = 0;  // those started while the picture's work went on
    std::atomic<std::size_t> next{0};
    std::atomic<bool> pictureDone{false};
};

class PictureEncoder : public EncoderPool::FileEncoder {
public:
    explicit PictureEncoder(PictureLedger& ledger) : ledger_(ledger) {}

    PreparedOutput Prepare(std::size_t index, EncoderPool::Admission& admission) override
    {
        {
            std::lock_guard lock(ledger_.mutex);
            ledger_.started.push_back(index);
            if (index >= ledger_.watchFrom && !ledger_.pictureDone && ledger_.next < ledger_.tasks)
                ++ledger_.startedBeforeLastTask;
        }
        if (index != ledger_.picture) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return {};
        }
        const std::atomic<bool>& stop = admission.StopRequested();
        const std::function<bool()> takeOne = [&] {
            if (stop || ledger_.next.fetch_add(1) >= ledger_.tasks)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(ledger_.mutex);
            ledger_.pictureWorkers.insert(gettid());
            return true;
        };
        // Reading the picture: the other threads have finished their files meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        admission.Reserve(ledger_.reserves);
        admission.LendThreads();
        ThreadLender* lender = admission.Lender();
        EXPECT_NE(lender, nullptr);
        if (lender != nullptr) {
            ledger_.lenderThreads = lender->Threads();
            lender->Share(ledger_.most, takeOne);
        }
        ledger_.pictureDone = true;
        return {};
    }

private:
    PictureLedger& ledger_;
};

std::unique_ptr<EncoderPool> StartPicturePool(PictureLedger& ledger, std::size_t count,
                                              unsigned threads, std::size_t lookAhead)
{
    std::vector<std::unique_ptr<EncoderPool::FileEncoder>> encoders;
    for (unsigned i = 0; i < threads; ++i)
        encoders.push_back(std::make_unique<PictureEncoder>(ledger));
    EncoderPool::Limits limits;
    limits.filesInFlight = lookAhead;
    limits.memoryBudget = 1000;
    return std::make_unique<EncoderPool>(count, limits, std::move(encoders));
}

// Threads with no file to take work on the picture another thread encodes, as many as it asks
// for at most; a thread with no file left stays for it; and a file the job thread makes room
// for, while every other thread works on the picture, goes to one of them at once, not after
// the picture.
TEST(EncoderPool, FreeThreadsWorkOnAPictureAndGoBackToFilesFirst)
{
    const struct {
        const char* name;
        std::size_t count, lookAhead;
        unsigned most;
        bool filesDuringThePicture;  // the job thread makes room while the picture is encoded
    } cases[] = {
        {"the picture last: the threads with no file left stay for it", 6, 16, 8, false},
        {"the look-ahead full behind the picture, room made while it is encoded", 12, 3, 8, true},
        {"one lent thread at most", 6, 16, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureLedger ledger;
        ledger.picture = c.filesDuringThePicture ? 1 : c.count - 1;
        ledger.most = c.most;
        // Beyond the look-ahead: handed out only once the job thread has taken a file.
        ledger.watchFrom = c.lookAhead;
        auto pool = StartPicturePool(ledger, c.count, 4, c.lookAhead);
        if (c.filesDuringThePicture) {
            ASSERT_TRUE(WaitUntil([&] {
                std::lock_guard lock(ledger.mutex);
                return ledger.pictureWorkers.size() == 4;
            }));
        }
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_FALSE(pool->Take(i).error);
        pool.reset();
        EXPECT_GT(ledger.next.load(), ledger.tasks) << "the picture's tasks were not all done";
        EXPECT_GE(ledger.pictureWorkers.size(), 2u) << "no thread was lent";
        EXPECT_LE(ledger.pictureWorkers.size(), c.most + 1) << "more threads than asked for";
        EXPECT_EQ(ledger.lenderThreads, 3u) << "every thread but the picture's own";
        if (c.filesDuringThePicture) {
            EXPECT_GT(ledger.startedBeforeLastTask, 0u)
                << "no file started while lent threads worked on the picture";
        }
    }
}

// A picture whose memory is above the budget runs alone, and on its own thread: no thread is
// lent to it, though every other thread is free, and its encoding learns that none will be.
TEST(EncoderPool, APictureAboveTheBudgetKeepsToItsOwnThread)
{
    PictureLedger ledger;
    ledger.reserves = 1001;
    ledger.tasks = 50;
    auto pool = StartPicturePool(ledger, 1, 4, 4);
    EXPECT_FALSE(pool->Take(0).error);
    pool.reset();
    EXPECT_EQ(ledger.pictureWorkers.size(), 1u);
    EXPECT_EQ(ledger.lenderThreads, 0u);
    EXPECT_GT(ledger.next.load(), ledger.tasks);
}

// Stopping the pool ends the lent threads' work with the picture's own: nothing waits for the
// tasks left.
TEST(EncoderPool, StoppingEndsTheWorkOfLentThreads)
{
    PictureLedger ledger;
    ledger.tasks = 1000000;
    auto pool = StartPicturePool(ledger, 1, 4, 4);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(ledger.mutex);
        return ledger.pictureWorkers.size() >= 2;
    }));
    pool.reset();
    EXPECT_TRUE(ledger.pictureDone);
    EXPECT_LT(ledger.next.load(), ledger.tasks);
}

// Encoders that return real pending files. Where the output's file system has no unnamed files
// (the tests' preload library refuses them), each stream waits in memory until it is taken and
// keeps its reservation until then. File 0 is slow to reach its reservation: it waits up to a
// time for the files after it to finish first. Admitted before it, their held streams would
// fill the budget, file 0 would never be admitted, and the job thread, which takes file 0
// first, would wait for ever.
class HeldStreamEncoder : public EncoderPool::FileEncoder {
public:
    HeldStreamEncoder(Ledger& ledger, const std::filesystem::path& dir,
                      std::atomic<std::size_t>& finished)
        : ledger_(ledger), dir_(dir), opened_(dir.string()), finished_(finished)
    {}

    PreparedOutput Prepare(std::size_t index, EncoderPool::Admission& admission) override
    {
        PreparedOutput result;
        if (index == 0)
            WaitUntilFor([&] { return finished_ >= 3; }, std::chrono::milliseconds(300));
        try {
            admission.Reserve(ledger_.needs[index]);
            ledger_.Admitted(index);
            const Bytes stream(ledger_.needs[index], static_cast<std::uint8_t>(index));
            const ByteRange range(stream);
            result.file = std::make_unique<PendingOutputFile>(
                opened_, (dir_ / (std::to_string(index) + ".jpg")).string(), std::span(&range, 1),
                DataSync::kInAGroup);
        } catch (...) {
            result.error = std::current_exception();
        }
        ledger_.Done(index);
        ++finished_;
        return result;
    }

private:
    template <typename Condition>
    static void WaitUntilFor(Condition condition, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    Ledger& ledger_;
    const std::filesystem::path dir_;
    const OutputDirectory opened_;
    std::atomic<std::size_t>& finished_;
};

bool StreamsWaitInMemoryIn(const std::filesystem::path& dir)
{
    const Bytes stream = ToBytes("probe");
    const ByteRange range(stream);
    const OutputDirectory opened(dir.string());
    return PendingOutputFile(opened, (dir / "probe.jpg").string(), std::span(&range, 1))
               .HeldBytes() != 0;
}

TEST(EncoderPoolOnHeldStreams, TheFileTakenNextIsAlwaysAdmittedAndEveryFileIsPublished)
{
    TempDir dir;
    if (!StreamsWaitInMemoryIn(dir.Path()))
        GTEST_SKIP()
            << "unnamed files can be had here: the suite's run under the preload library that refuses "
               "them (test_encoder_pool_held_streams) covers this";
    // A large first file and many smaller ones after it, three of which fill the budget.
    std::vector<std::uint64_t> needs(31, 30);
    needs[0] = 90;
    const std::string answer = RunInChild([&]() -> std::string {
        ::alarm(60);  // a hang ends the child, and the test fails
        Ledger ledger;
        ledger.needs = needs;
        ledger.budget = 100;
        std::atomic<std::size_t> finished{0};
        std::vector<std::unique_ptr<EncoderPool::FileEncoder>> encoders;
        for (int i = 0; i < 4; ++i)
            encoders.push_back(std::make_unique<HeldStreamEncoder>(ledger, dir.Path(), finished));
        EncoderPool::Limits limits;
        limits.filesInFlight = 8;
        limits.memoryBudget = ledger.budget;
        EncoderPool pool(needs.size(), limits, std::move(encoders));
        std::string problems;
        for (std::size_t i = 0; i < needs.size(); ++i) {
            PreparedOutput prepared = pool.Take(i);
            if (prepared.error || prepared.file->HeldBytes() != needs[i])
                return "file " + std::to_string(i) + " was not held in memory";
            PublishPreparedOutput(prepared);
        }
        if (ledger.largestInFlight > ledger.budget)
            problems += "the files in flight went over the budget\n";
        if (ledger.admittedOrder.front() != 0)
            problems += "a later file was admitted before the first\n";
        return problems;
    });
    EXPECT_EQ(answer, "");
    for (std::size_t i = 0; i < needs.size(); ++i)
        EXPECT_EQ(ReadFile(dir / (std::to_string(i) + ".jpg")),
                  Bytes(needs[i], static_cast<std::uint8_t>(i)))
            << i;
}

}  // namespace
