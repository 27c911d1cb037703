// The thread facility with real threads: created stopped, started once, the guard around the
// body, and the synchronous call served by a test main loop.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "TestMainLoop.h"
#include "system/Errors.h"
#include "system/MainThreadCalls.h"
#include "system/Thread.h"

namespace {

// A thread whose body is given by the test.
class TestThread : public TThread {
public:
    explicit TestThread(std::function<void()> body) : body_(std::move(body)) {}
    ~TestThread() override = default;
    using TThread::SetCurrentThreadName;
    using TThread::Synchronize;
    std::atomic<bool> terminated{false};

protected:
    void Execute() override { body_(); }
    void DoTerminate() override { terminated = true; }

private:
    std::function<void()> body_;
};

std::string ThreadComm(pid_t tid)
{
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(Thread, ExistsStoppedUntilStartAndNeverRunsIfNotStarted)
{
    std::atomic<bool> ran{false};
    {
        TestThread thread([&] { ran = true; });
        ASSERT_NE(thread.ThreadId(), 0);
        EXPECT_TRUE(
            std::filesystem::exists("/proc/self/task/" + std::to_string(thread.ThreadId())));
        EXPECT_FALSE(thread.Started());
        EXPECT_TRUE(thread.Ended());
    }
    EXPECT_FALSE(ran);
}

TEST(Thread, StartRunsBodyOnceThenTerminateHook)
{
    std::atomic<int> runs{0};
    TestThread thread([&] { ++runs; });
    thread.Start();
    EXPECT_THROW(thread.Start(), Exception);
    thread.WaitFor();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(thread.Finished());
    EXPECT_TRUE(thread.terminated);
    EXPECT_FALSE(thread.FatalException());
}

TEST(Thread, GuardKeepsWhatEscapesTheBody)
{
    TestThread thread([] { throw EFOpenError("cannot open"); });
    thread.Start();
    thread.WaitFor();
    ASSERT_TRUE(thread.FatalException());
    EXPECT_THROW(std::rethrow_exception(thread.FatalException()), EFOpenError);
    EXPECT_TRUE(thread.terminated);
}

TEST(Thread, LowestPriorityAndNameApplyToThatThreadAlone)
{
    const int mainNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    std::atomic<int> workerNice{-100};
    std::atomic<bool> sawName{false};
    TestThread thread([&] {
        TestThread::SetCurrentThreadName("NamedWorkerThreadLong");
        workerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        sawName = ThreadComm(gettid()) == "NamedWorkerThre";  // 15 bytes kept
    });
    thread.SetLowestPriority();  // before Start: the thread already exists
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(thread.ThreadId())), 19);
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(workerNice, 19);
    EXPECT_TRUE(sawName);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), mainNice);
}

TEST(Thread, SynchronizeRunsOnMainThreadWhileWorkerWaitsAndRethrows)
{
    TestMainLoop loop;
    const std::thread::id mainId = std::this_thread::get_id();
    std::atomic<bool> workerPastCall{false};
    bool ranOnMain = false;
    bool workerWasBlocked = false;
    std::string rethrown;
    std::atomic<bool> finished{false};

    TestThread thread([&] {
        TestThread::Synchronize([&] {
            ranOnMain = std::this_thread::get_id() == mainId;
            workerWasBlocked = !workerPastCall;
        });
        workerPastCall = true;
        try {
            TestThread::Synchronize([] { throw EInvalidGraphic("from the main thread"); });
        } catch (const EInvalidGraphic& error) {
            rethrown = error.what();
        }
        TestThread::Synchronize([&] { finished = true; });
    });
    thread.Start();
    ASSERT_TRUE(loop.RunUntil([&] { return finished.load(); }));
    thread.WaitFor();
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(workerWasBlocked);
    EXPECT_EQ(rethrown, "from the main thread");
    EXPECT_FALSE(thread.FatalException());
}

TEST(Thread, NestedLoopInsideACallServesOtherWorkers)
{
    // A call that runs a modal loop of its own (like a dialog) still lets a second worker's
    // calls through.
    TestMainLoop loop;
    std::atomic<bool> secondRan{false};
    bool outerDone = false;
    TestThread second([&] { TestThread::Synchronize([&] { secondRan = true; }); });
    TestThread first([&] {
        TestThread::Synchronize([&] {
            second.Start();
            EXPECT_TRUE(loop.RunUntil([&] { return secondRan.load(); }));
            outerDone = true;
        });
    });
    first.Start();
    ASSERT_TRUE(loop.RunUntil([&] { return outerDone; }));
    first.WaitFor();
    second.WaitFor();
    EXPECT_TRUE(secondRan);
}

// Serving while busy: calls that come one after another are all taken by one serving, which
// still returns to the caller's loop once its budget is spent, and at once when nothing waits.
TEST(Thread, ServingWhileBusyTakesCallsAsTheyComeAndKeepsToItsBudget)
{
    using namespace std::chrono_literals;
    TestMainLoop loop;  // the hook that a queued call wakes
    // With nothing queued it returns at once; one that watched would take its whole 10 s, so
    // the bound leaves room for a loaded machine that holds the test's thread up a while.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MainThreadCalls::RunPendingWhileBusy(10s, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "watched with nothing served";

    constexpr int kCalls = 1000;
    int ran = 0;
    std::thread burst([&] {
        for (int i = 0; i < kCalls; ++i)
            MainThreadCalls::Call([&] { ++ran; });
    });
    int servings = 0;
    while (ran < kCalls)
        servings += MainThreadCalls::RunPendingWhileBusy(60s, 500ms) ? 1 : 0;
    burst.join();
    EXPECT_EQ(servings, 1) << "a burst of calls took more than one serving";

    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::thread endless([&] {
        while (!stop)
            MainThreadCalls::Call([] {});
        ended = true;
    });
    auto serving = std::chrono::steady_clock::now();
    while (!MainThreadCalls::RunPendingWhileBusy(20ms, 10s))
        serving = std::chrono::steady_clock::now();
    EXPECT_LT(std::chrono::steady_clock::now() - serving, 5s) << "served past its budget";
    // The caller may have read `stop` just before it was set and queue one call more after an
    // empty queue was seen: served until it has ended, so that its last call never waits.
    stop = true;
    while (!ended)
        MainThreadCalls::RunPending();
    endless.join();
}

// The one policy every main loop serves with (ServeWhileBusy), the window's among them: while
// calls keep coming, each a quarter of the watch after the last one returned (as a job's
// notices of small files come), it takes many in one serving, and it still comes back to its
// loop, so that the window paints and takes input: within its budget, which is at most one
// frame of a 60 Hz screen (RunPendingWhileBusy keeps to its budget, as tested above). The
// worker gives up after a minute, a guard only: a serving that has not come back by then never
// would.
TEST(Thread, TheServingOfTheMainLoopsTakesCallsAsTheyComeAndComesBack)
{
    TestMainLoop loop;  // the hook that a queued call wakes
    constexpr auto kHangGuard = std::chrono::minutes(1);
    constexpr long kManyCalls = 10;
    std::atomic<bool> stop{false};
    std::atomic<bool> gaveUp{false};
    std::atomic<bool> ended{false};
    std::atomic<long> ran{0};
    std::thread endless([&] {
        const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
        while (!stop && !gaveUp) {
            MainThreadCalls::Call([&] { ++ran; });
            const auto next = std::chrono::steady_clock::now() + MainThreadCalls::kServeWatch / 4;
            while (std::chrono::steady_clock::now() < next) {
            }
            gaveUp = std::chrono::steady_clock::now() > giveUp;
        }
        ended = true;
    });
    // A worker may be held up between two calls at any moment on a busy machine, so the most
    // one serving took of many servings counts.
    long most = 0;
    for (int servings = 0; servings < 200 && most < kManyCalls && !gaveUp;) {
        const long before = ran;
        if (MainThreadCalls::ServeWhileBusy()) {
            ++servings;
            most = std::max(most, ran - before);
        }
    }
    const bool cameBack = !gaveUp;
    stop = true;
    while (!ended)
        MainThreadCalls::RunPending();
    endless.join();
    EXPECT_TRUE(cameBack) << "a serving kept its loop waiting while calls came";
    EXPECT_GE(most, kManyCalls) << "each serving took a call or two and gave up";
    EXPECT_LE(MainThreadCalls::kServeBudget, std::chrono::milliseconds(16))
        << "the window could miss a frame while a job sends its notices";
}

}  // namespace
