// The thread facility with real threads: created stopped, started once, the guard around the
// body, and the synchronous call served by a test main loop.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "TestMainLoop.h"
#include "system/Errors.h"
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

}  // namespace
