// The outputs of a job without its worker and notices: the pool's failure policy decided by
// the error's number, and a want of memory at any step of the job thread's set-up of a pool or
// of its hand-offs, which must end as the job on one thread ends.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "Files.h"
#include "JobFixtures.h"
#include "job/JobEncoders.h"
#include "job/JobOutputs.h"
#include "job/JobPlan.h"
#include "system/Errors.h"
#include "system/SourceList.h"
#include "system/UsableMemory.h"

namespace {

// Allocations with operator new on the thread that arms it: the one that makes the countdown
// reach 0 fails, once; -1 for none. Other threads (the pool's encoders) are never touched.
thread_local long allocationsBeforeFailure = -1;

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size)
{
    if (allocationsBeforeFailure > 0 && --allocationsBeforeFailure == 0)
        throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

// Not inlined, so that the compiler does not see free() meet a block from operator new.
[[gnu::noinline]] void operator delete(void* block) noexcept
{
    std::free(block);
}

[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace {

using test_support::Bytes;

// Runs every file of the job through outputs, as the job thread does (the next group gathered
// between names); what follows the last file, after the pool has gone, is the end.
void RunJob(JobOutputs& outputs, const std::function<void()>& end = {})
{
    while (const std::size_t group = outputs.GatherGroup())
        for (std::size_t i = 0; i < group; ++i) {
            outputs.PublishNext();
            outputs.GatherMeanwhile();
        }
    outputs.EndWork();
    if (end)
        end();
    outputs.SyncNames();
}

// Encoders that write file i as i's own bytes, and fail the files the script names with the
// error it gives while they work on a pool; alone, every file converts.
struct Script {
    std::filesystem::path dir;
    std::shared_ptr<const OutputDirectory> opened;  // dir, as the job opened it
    std::set<std::size_t> failOnPool;
    int error = 0;  // the failure's number
    std::mutex mutex;
    std::set<std::size_t> failedOnPool;  // as it happened
    // A file whose encoding waits until Release, or for at most kHoldLimit. A job that waits
    // for the held file sits out the whole hold, so the limit only needs to outlast what comes
    // before the Release when nothing waits for it (a group's encoding and data sync), however
    // slow a loaded machine and its disk are; a job that passes never waits for it.
    static constexpr std::size_t kNone = SIZE_MAX;
    static constexpr std::chrono::seconds kHoldLimit{120};
    std::size_t held = kNone;
    bool released = false;
    bool holdRanOut = false;
    std::condition_variable releasedChanged;

    void Release()
    {
        std::lock_guard lock(mutex);
        released = true;
        releasedChanged.notify_all();
    }

    void WaitIfHeld(std::size_t index)
    {
        std::unique_lock lock(mutex);
        if (index == held &&
            !releasedChanged.wait_for(lock, kHoldLimit, [this] { return released; }))
            holdRanOut = true;
    }

    // Whether file index fails now: on a pool, once.
    bool Fails(std::size_t index)
    {
        std::lock_guard lock(mutex);
        return failOnPool.count(index) != 0 && failedOnPool.insert(index).second;
    }
};

class ScriptedEncoder : public EncoderPool::FileEncoder {
public:
    ScriptedEncoder(Script& script, bool onPool) : script_(script), onPool_(onPool) {}

    PreparedOutput Prepare(std::size_t index, EncoderPool::Admission& admission) override
    {
        PreparedOutput result;
        try {
            admission.Reserve(1);
            script_.WaitIfHeld(index);
            if (onPool_ && script_.Fails(index))
                throw Exception("the encoder ran dry", script_.error);
            const Bytes stream(16, static_cast<std::uint8_t>(index));
            const ByteRange range(stream);
            result.file = std::make_unique<PendingOutputFile>(
                *script_.opened, (script_.dir / (std::to_string(index) + ".jpg")).string(),
                std::span(&range, 1), DataSync::kInAGroup);
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    }

private:
    Script& script_;
    const bool onPool_;
};

// A job of count files on `threads` threads whose encoders follow the script, under the
// open-file limit openFiles, into the script's directory.
JobOutputs::Conversion ScriptedConversion(Script& script, std::size_t count, unsigned threads,
                                          rlim_t openFiles = RLIM_INFINITY)
{
    JobOutputs::Conversion conversion;
    conversion.count = count;
    conversion.threads = threads;
    conversion.openFiles = openFiles;
    conversion.budget = std::uint64_t{1} << 30;
    conversion.outputDirectory = std::make_shared<const OutputDirectory>(script.dir.string());
    script.opened = conversion.outputDirectory;
    conversion.newEncoder = [&script](bool onPool) {
        return std::make_unique<ScriptedEncoder>(script, onPool);
    };
    return conversion;
}

// Every one of count outputs holds its own file's bytes, as the scripted encoders write them.
void ExpectEveryScriptedOutput(const Script& script, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(ReadFile(script.dir / (std::to_string(i) + ".jpg")),
                  Bytes(16, static_cast<std::uint8_t>(i)))
            << i;
}

// The files the pool may have in flight at each group, in order, for a job of count files on
// four threads under the open-file limit openFiles (each output waiting in a group holds a
// descriptor: a job that is told of no limit meets the real one).
std::vector<std::size_t> LookAheadOfEachGroup(Script& script, std::size_t count, rlim_t openFiles)
{
    JobOutputs outputs(ScriptedConversion(script, count, 4, openFiles));
    std::vector<std::size_t> lookAhead;
    while (const std::size_t group = outputs.GatherGroup()) {
        lookAhead.push_back(outputs.FilesInFlight());
        for (std::size_t i = 0; i < group; ++i) {
            outputs.PublishNext();
            outputs.GatherMeanwhile();
        }
    }
    return lookAhead;
}

// A failure for want of memory or descriptors halves the look-ahead of the pool that follows,
// another does not, and a second failure of one kind ends the pools: told by the error's
// number, whatever its words. Every file is converted all the same. The job is told the
// process's open-file limit, as a real job is, so that only the scripted failures happen.
TEST(JobOutputs, PoolPolicyFollowsTheErrorNumberNotTheMessage)
{
    const rlim_t openFiles = RaiseOpenFileLimit();
    const std::size_t first =
        PlanJobPool(4, openFiles, std::uint64_t{1} << 30).limits.filesInFlight;
    const struct {
        const char* name;
        int error;
        std::set<std::size_t> failing;
        std::size_t lookAheadAfter;  // of the pool that follows the last failure
    } cases[] = {
        {"ENOMEM", ENOMEM, {5}, first / 2},    {"EMFILE", EMFILE, {5}, first / 2},
        {"ENFILE", ENFILE, {5}, first / 2},    {"EIO", EIO, {5}, first},
        {"ENOMEM twice", ENOMEM, {5, 400}, 0},  // the rest converted alone
        {"EIO twice", EIO, {5, 400}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Script script;
        script.dir = dir.Path();
        script.failOnPool = c.failing;
        script.error = c.error;
        const std::size_t count = 600;
        const std::vector<std::size_t> lookAhead = LookAheadOfEachGroup(script, count, openFiles);
        ASSERT_EQ(script.failedOnPool, c.failing);
        ASSERT_FALSE(lookAhead.empty());
        EXPECT_EQ(lookAhead.front(), first);
        EXPECT_EQ(lookAhead.back(), c.lookAheadAfter);
        ExpectEveryScriptedOutput(script, count);
    }
}

// A group whose data is durable is published at once, though the file after it is not yet
// ready: the names of the outputs before never wait for a later file. Here file 1 is held until
// file 0 has its name, so a job that waited for it first would wait out the hold.
TEST(JobOutputs, ASyncedGroupIsPublishedWhileTheFileAfterItIsNotReady)
{
    TempDir dir;
    Script script;
    script.dir = dir.Path();
    script.held = 1;
    const std::size_t count = 3;
    JobOutputs outputs(ScriptedConversion(script, count, 2));
    ASSERT_EQ(outputs.GatherGroup(), 1u);
    outputs.PublishNext();
    EXPECT_TRUE(fs::exists(dir / "0.jpg"));
    script.Release();
    RunJob(outputs);
    EXPECT_FALSE(script.holdRanOut) << "the first name waited for the file after it";
    ExpectEveryScriptedOutput(script, count);
}

// The job's outputs with the real conversion of real pictures, for count sources.
struct RealJob {
    TempDir in;
    std::shared_ptr<const SourceList> sources;

    explicit RealJob(std::size_t count)
    {
        SourceList list;
        for (std::size_t i = 0; i < count; ++i) {
            const fs::path path = in / ("p" + std::to_string(i) + ".bmp");
            WriteBmp(path, 40 + static_cast<int>(i), 30, static_cast<unsigned>(i + 1));
            list.push_back(path.string());
        }
        sources = std::make_shared<const SourceList>(std::move(list));
    }

    JobOutputs::Conversion Conversion(unsigned threads, const fs::path& out,
                                      rlim_t openFiles = RLIM_INFINITY) const
    {
        JobOutputs::Conversion conversion;
        conversion.count = sources->size();
        conversion.threads = threads;
        conversion.openFiles = openFiles;
        conversion.budget = EncodingBudget(0);
        conversion.outputDirectory = std::make_shared<const OutputDirectory>(out.string());
        conversion.newEncoder = [sources = sources,
                                 outDir = conversion.outputDirectory](bool /*onPool*/) {
            return NewJobFileEncoder(sources, outDir, EncoderSettings{});
        };
        return conversion;
    }
};

std::vector<std::pair<std::string, Bytes>> Contents(const TempDir& dir)
{
    std::vector<std::pair<std::string, Bytes>> files;
    for (const std::string& name : dir.Entries())
        files.emplace_back(name, ReadFile(dir / name));
    return files;
}

void AWantOfMemoryEndsAsOneThreadEnds(rlim_t openFiles);

// One failed allocation on the job thread, at each step of setting up a pool and of handing
// the files over, in turn: every time the job ends with exactly the outputs of one thread. A
// pool that could not be made says why. Once the pool has gone the job is as one thread's.
// Run with every file in one group, and with groups of one file (an open-file limit of 16), so
// that each group is gathered while the one before it is synced.
TEST(JobOutputs, AWantOfMemoryInTheSetUpOrTheHandOffsEndsAsOneThreadEnds)
{
    for (const rlim_t openFiles : {RLIM_INFINITY, rlim_t{16}}) {
        SCOPED_TRACE(testing::Message() << "open-file limit " << openFiles);
        AWantOfMemoryEndsAsOneThreadEnds(openFiles);
    }
}

void AWantOfMemoryEndsAsOneThreadEnds(rlim_t openFiles)
{
    const RealJob job(6);
    TempDir alone;
    {
        JobOutputs outputs(job.Conversion(1, alone.Path()));
        RunJob(outputs);
    }
    const auto expected = Contents(alone);
    ASSERT_EQ(expected.size(), 6u);

    // What setting up the outputs takes with one thread fails a job on one thread too.
    long oneThreadSetUp = 0;
    {
        JobOutputs::Conversion conversion = job.Conversion(1, alone.Path(), openFiles);
        allocationsBeforeFailure = 1L << 40;
        JobOutputs outputs(std::move(conversion));
        oneThreadSetUp = (1L << 40) - allocationsBeforeFailure;
        allocationsBeforeFailure = -1;
    }

    int poolsNotMade = 0;
    for (long failing = oneThreadSetUp + 1;; ++failing) {
        SCOPED_TRACE(testing::Message() << "allocation " << failing << " fails");
        TempDir out;
        bool failed = false;
        bool fired = true;
        bool madeNoPool = false;
        JobOutputs::Conversion conversion = job.Conversion(3, out.Path(), openFiles);
        allocationsBeforeFailure = failing;
        try {
            JobOutputs outputs(std::move(conversion));
            RunJob(outputs, [&] {
                fired = allocationsBeforeFailure == 0;
                allocationsBeforeFailure = -1;
            });
            if (outputs.WhyAlone()) {
                madeNoPool = true;
                EXPECT_EQ(PoolFailureOf(outputs.WhyAlone()), PoolFailure::kMemory);
            }
        } catch (const std::exception& e) {
            failed = true;
            ADD_FAILURE() << e.what();
        }
        allocationsBeforeFailure = -1;
        EXPECT_FALSE(failed);
        EXPECT_EQ(Contents(out), expected);
        poolsNotMade += madeNoPool ? 1 : 0;
        if (!fired || testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(poolsNotMade, 0) << "no failure reached the making of the pool";
}

}  // namespace
