// Conversion jobs on a real worker thread, their notices served by a test main loop on the
// test's thread, the way the main window's event loop serves them.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DeepTree.h"
#include "JobFixtures.h"
#include "TestMainLoop.h"
#include "Threads.h"
#include "conversion/OutputName.h"
#include "job/ConvertThread.h"
#include "system/Errors.h"
#include "system/SourceScan.h"
#include "system/TemporaryNames.h"
#include "system/UsableMemory.h"

using test_support::ThreadState;

namespace {

// The main window's side of a job: records each notice and may act inside it.
class RecordingWindow : public ConvertNotices {
public:
    std::vector<std::string>
        events;  // the percentage of each Progress, "done", "failed", "reported"
    std::vector<JobFailure> failures;
    std::vector<JobReport> reports;
    std::function<void(int progressCount)> onProgress;
    std::function<void()> onDone;
    std::function<void()> onFailed;
    std::function<void()> onReported;
    bool offMainThread = false;

    void Progress() override
    {
        CheckThread();
        events.push_back(std::to_string(Converter->Percent));
        if (onProgress)
            onProgress(++progressCount_);
    }
    void done() override
    {
        CheckThread();
        events.push_back("done");
        if (onDone)
            onDone();
    }
    void JobFailed(const JobFailure& failure) override
    {
        CheckThread();
        events.push_back("failed");
        failures.push_back(failure);
        if (onFailed)
            onFailed();
    }
    void JobReported(const JobReport& report) override
    {
        CheckThread();
        events.push_back("reported");
        reports.push_back(report);
        if (onReported)
            onReported();
    }
    // Not among events, so that the tables of notices stay those the window sees; the checks
    // of the last notice are ExpectOneLastNotice.
    void LastNotice(const Convert& job) override
    {
        CheckThread();
        lastNotices.push_back({&job, events.size(), job.LastNoticeRan()});
        if (onLastNotice)
            onLastNotice();
    }

    struct Last {
        const Convert* job;
        std::size_t eventsBefore;  // the notices that came before it
        bool flagged;              // LastNoticeRan() already held inside it
    };
    std::vector<Last> lastNotices;
    std::function<void()> onLastNotice;

private:
    void CheckThread()
    {
        if (std::this_thread::get_id() != mainId_)
            offMainThread = true;
    }
    const std::thread::id mainId_ = std::this_thread::get_id();
    int progressCount_ = 0;
};

// After the job's thread has finished: the last notice came once, from job, after every other
// notice, and the job says so.
void ExpectOneLastNotice(const RecordingWindow& window, const Convert& job)
{
    ASSERT_EQ(window.lastNotices.size(), 1u);
    EXPECT_EQ(window.lastNotices[0].job, &job);
    EXPECT_EQ(window.lastNotices[0].eventsBefore, window.events.size())
        << "a notice came after the last one";
    EXPECT_TRUE(window.lastNotices[0].flagged);
    EXPECT_TRUE(job.LastNoticeRan());
}

struct JobSettings {
    bool greyscale = false;
    bool progressive = true;
    bool smoothing = false;
    int quality = 100;
    unsigned encoderThreads = 0;  // 0: one per processor, 1: none
};

std::string ThreadComm(pid_t tid)
{
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

int Nice(pid_t tid)
{
    return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

// The threads of this process that carry the given name.
std::vector<pid_t> ThreadsNamed(const std::string& name)
{
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::stoi(entry.path().filename().string());
        if (ThreadComm(tid) == name)
            found.push_back(tid);
    }
    return found;
}

// Waits until this process holds count unnamed files in dir (the system shows each as
// "DIR/#INODE (deleted)"): the outputs the encoders prepared ahead of their turn, each waiting
// in its file until the job takes it. False when the hang guard ran out first; the tests never
// depend on how long it took.
bool WaitForUnnamedFilesIn(const fs::path& dir, std::size_t count)
{
    const auto unnamed = [&] {
        std::size_t found = 0;
        for (const std::string& held : test_support::FilesHeldOpenIn(dir))
            found += held.ends_with(" (deleted)") ? 1 : 0;
        return found;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (unnamed() < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Hidden temporary files that a save left in dir.
std::vector<std::string> Temporaries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (ParseTemporaryName(entry.path().filename().string()))
            names.push_back(entry.path().filename().string());
    return names;
}

// Outputs appear in list order: at file k's Progress the first k are there, and at most the
// next one besides, whose name the job makes while the window takes the notice.
bool OutputsInListOrder(const std::set<std::string>& outputs,
                        const std::vector<std::string>& sources, std::size_t k)
{
    std::set<std::string> expected;
    for (std::size_t j = 0; j < k; ++j)
        expected.insert(fs::path(OutputFileName(sources[j], "")).filename().string());
    if (outputs == expected)
        return true;
    if (k < sources.size())
        expected.insert(fs::path(OutputFileName(sources[k], "")).filename().string());
    return outputs == expected;
}

class ConvertJob : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(in);
        fs::create_directory(out);
    }

    // Writes count small sources and returns them in the order the job will convert them.
    std::vector<std::string> MakeSources(int count, const fs::path& where)
    {
        for (int i = 0; i < count; ++i)
            WriteBmp(where / ("picture" + std::to_string(i) + ".bmp"), 17 + i, 9, unsigned(i));
        return ScanBmpFiles(where.string()).sources.Paths();
    }

    // Job start as the main window does it, in the same order; with workerLowered false the
    // worker keeps the priority of the test's thread, as a job conducted by a tool would.
    Convert& StartJob(const fs::path& inDir, const fs::path& outDir, const JobSettings& settings,
                      bool workerLowered = true)
    {
        Convert& job = NewConverter(window);
        job.InDir = inDir.string();
        job.OutDir = outDir.string();
        if (workerLowered)
            job.SetLowestPriority();
        job.Greyscale = settings.greyscale;
        job.ProgressiveEncoding = settings.progressive;
        job.Smoothing = settings.smoothing;
        job.Quality = static_cast<std::uint8_t>(settings.quality);
        job.EncoderThreads = settings.encoderThreads;
        job.Start();
        return job;
    }

    void RunToEnd(Convert& job)
    {
        ASSERT_TRUE(loop.RunUntil([&] { return job.Finished(); })) << "the job hung";
        job.WaitFor();
        EXPECT_FALSE(window.offMainThread);
        ExpectOneLastNotice(window, job);
        window.lastNotices.clear();
    }

    // The files a user sees in dir: the hidden temporary files of saves in progress (which
    // encoder threads write ahead of their turn) are left out.
    std::set<std::string> Outputs(const fs::path& dir) const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            if (!ParseTemporaryName(entry.path().filename().string()))
                names.insert(entry.path().filename().string());
        return names;
    }

    TempDir temp;
    const fs::path in = temp.Path() / "in";
    const fs::path out = temp.Path() / "out";
    TestMainLoop loop;
    RecordingWindow window;
};

using Events = std::vector<std::string>;
using test_support::Bytes;

TEST_F(ConvertJob, NewWorkerIsEmptyAndStopped)
{
    Convert& job = NewConverter(window);
    EXPECT_EQ(Converter, &job);
    EXPECT_EQ(job.InDir, "");
    EXPECT_EQ(job.OutDir, "");
    EXPECT_EQ(job.Percent, 0);
    EXPECT_FALSE(job.Greyscale);
    EXPECT_FALSE(job.ProgressiveEncoding);
    EXPECT_FALSE(job.Smoothing);
    EXPECT_EQ(job.Quality, 0);
    EXPECT_FALSE(job.Started());
    EXPECT_FALSE(job.LastNoticeRan());
}

TEST_F(ConvertJob, DirectoryWithoutSourcesGivesDoneOnly)
{
    std::ofstream(in / "notes.txt") << "not a bitmap";
    RunToEnd(StartJob(in, out, {}));
    EXPECT_EQ(window.events, Events{"done"});
    EXPECT_TRUE(Outputs(out).empty());
}

TEST_F(ConvertJob, InputDirectoryThatCannotBeSearchedEndsAsAFailedJob)
{
    std::ofstream(temp.Path() / "file.bmp") << "a file, not a directory";
    const struct {
        fs::path inDir;
        int error;
    } cases[] = {{temp.Path() / "missing", ENOENT}, {temp.Path() / "file.bmp", ENOTDIR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inDir.string());
        window.events.clear();
        window.failures.clear();
        RunToEnd(StartJob(c.inDir, out, {}));
        EXPECT_EQ(window.events, (Events{"done", "failed"}));
        ASSERT_EQ(window.failures.size(), 1u);
        EXPECT_TRUE(window.failures[0].inputDirectory);
        EXPECT_EQ(window.failures[0].source, c.inDir.string());
        EXPECT_EQ(window.failures[0].message, std::strerror(c.error));
        EXPECT_EQ(window.failures[0].converted, 0u);
        EXPECT_TRUE(Outputs(out).empty());
    }
}

TEST_F(ConvertJob, DirectoriesPassedOverAreReportedLast)
{
    const std::vector<std::string> sources = MakeSources(2, in);
    const test_support::DeepTree tree(in);
    RunToEnd(StartJob(in, out, {}));
    ASSERT_GE(window.events.size(), 2u);
    EXPECT_EQ(*(window.events.end() - 2), "done");
    EXPECT_EQ(window.events.back(), "reported");
    ASSERT_EQ(window.reports.size(), 1u);
    ASSERT_EQ(window.reports[0].skipped.size(), 1u);
    EXPECT_EQ(window.reports[0].skipped[0].path, tree.FirstUnreadable());
    EXPECT_EQ(window.reports[0].skipped[0].reason, std::strerror(ENAMETOOLONG));
    EXPECT_TRUE(window.reports[0].replaced.empty());
}

TEST_F(ConvertJob, OutputsWrittenMoreThanOnceAreReportedWithTheirSources)
{
    // a/x.bmp, b/x.bmp and c/x.bmp all write x.jpg; X.BMP writes X.jpg, another name.
    for (const char* dir : {"a", "b", "c"}) {
        fs::create_directory(in / dir);
        WriteBmp(in / dir / "x.bmp", 8, 8);
    }
    WriteBmp(in / "X.BMP", 8, 8);
    WriteBmp(in / "y.bmp", 8, 8);
    const std::vector<std::string> sources = ScanBmpFiles(in.string()).sources.Paths();
    std::vector<std::string> sharing;
    for (const std::string& source : sources)
        if (fs::path(source).filename() == "x.bmp")
            sharing.push_back(source);

    RunToEnd(StartJob(in, out, {}));
    EXPECT_EQ(window.events.back(), "reported");
    ASSERT_EQ(window.reports.size(), 1u);
    EXPECT_TRUE(window.reports[0].skipped.empty());
    ASSERT_EQ(window.reports[0].replaced.size(), 1u);
    EXPECT_EQ(window.reports[0].replaced[0].output, (out / "x.jpg").string());
    EXPECT_EQ(window.reports[0].replaced[0].sources, sharing);
    EXPECT_EQ(Outputs(out), (std::set<std::string>{"x.jpg", "X.jpg", "y.jpg"}));
}

TEST_F(ConvertJob, FailedJobReportsOnlyTheOutputsItReplaced)
{
    // Sources in list order: one.bmp (twice), then a broken file, then two.bmp (twice).
    const std::vector<std::string> order = {"1/one.bmp", "2/one.bmp", "broken.bmp", "3/two.bmp",
                                            "4/two.bmp"};
    std::vector<std::string> sources;
    for (const std::string& name : order) {
        fs::create_directories((in / name).parent_path());
        WriteBmp(in / name, 8, 8);
    }
    std::ofstream(in / "broken.bmp", std::ios::binary | std::ios::trunc) << "BM not a bitmap";
    sources = ScanBmpFiles(in.string()).sources.Paths();
    // Whatever order the directory search gives, the report covers what was written before
    // the broken file.
    const std::size_t broken =
        std::find(sources.begin(), sources.end(), (in / "broken.bmp").string()) - sources.begin();
    std::map<std::string, std::vector<std::string>> written;
    for (std::size_t i = 0; i < broken; ++i)
        written[OutputFileName(sources[i], out.string())].push_back(sources[i]);
    std::vector<std::string> replacedOutputs;
    for (const auto& [output, writers] : written)
        if (writers.size() > 1)
            replacedOutputs.push_back(output);

    RunToEnd(StartJob(in, out, {}));
    ASSERT_EQ(window.failures.size(), 1u);
    EXPECT_EQ(window.failures[0].source, (in / "broken.bmp").string());
    std::vector<std::string> reported;
    for (const JobReport& report : window.reports)
        for (const ReplacedOutput& replaced : report.replaced) {
            reported.push_back(replaced.output);
            EXPECT_EQ(replaced.sources, written[replaced.output]);
        }
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, replacedOutputs);
    const bool anyReplaced = !replacedOutputs.empty();
    EXPECT_EQ(window.events.back(), anyReplaced ? "reported" : "failed");
}

TEST_F(ConvertJob, ProgressAfterEachFileThenDone)
{
    const struct {
        int files;
        Events events;
    } cases[] = {
        {1, {"100", "done"}},
        {3, {"33", "67", "100", "done"}},
        {8, {"12", "25", "38", "50", "62", "75", "88", "100", "done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        const fs::path inDir = temp.Path() / ("in" + std::to_string(c.files));
        const fs::path outDir = temp.Path() / ("out" + std::to_string(c.files));
        fs::create_directory(inDir);
        fs::create_directory(outDir);
        const std::vector<std::string> sources = MakeSources(c.files, inDir);
        window.events.clear();
        RunToEnd(StartJob(inDir, outDir, {}));
        EXPECT_EQ(window.events, c.events);
        EXPECT_EQ(Outputs(outDir).size(), sources.size());
        for (const std::string& source : sources)
            EXPECT_TRUE(InspectJpeg(OutputFileName(source, outDir.string())).valid) << source;
    }
}

TEST_F(ConvertJob, NoticesRunOnMainThreadWhileWorkerWaits)
{
    const std::vector<std::string> sources = MakeSources(3, in);
    std::vector<std::string> problems;
    window.onProgress = [&](int k) {
        const pid_t worker = Converter->ThreadId();
        // Let the worker settle into its wait; it must not run on past the next file's name.
        // The worker runs at the lowest priority, so on a busy machine it may take long to get
        // there: the minute is a guard, not a time the worker is given.
        const auto settled = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (ThreadState(worker) != 'S' && std::chrono::steady_clock::now() < settled)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ThreadState(worker) != 'S')
            problems.push_back("worker state " + std::string(1, ThreadState(worker)));
        if (!OutputsInListOrder(Outputs(out), sources, std::size_t(k)))
            problems.push_back("outputs " + std::to_string(Outputs(out).size()) + " at " +
                               std::to_string(k));
    };
    RunToEnd(StartJob(in, out, {}));
    EXPECT_EQ(window.events, (Events{"33", "67", "100", "done"}));
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
}

TEST_F(ConvertJob, UnreadableThirdSourceEndsJobAfterDone)
{
    const std::vector<std::string> sources = MakeSources(4, in);
    std::ofstream(sources[2], std::ios::binary | std::ios::trunc) << "BM not a bitmap";
    RunToEnd(StartJob(in, out, {}));
    EXPECT_EQ(window.events, (Events{"25", "50", "done", "failed"}));
    ASSERT_EQ(window.failures.size(), 1u);
    EXPECT_EQ(window.failures[0].source, sources[2]);
    EXPECT_FALSE(window.failures[0].message.empty());
    EXPECT_EQ(window.failures[0].converted, 2u);
    EXPECT_EQ(Outputs(out),
              (std::set<std::string>{fs::path(OutputFileName(sources[0], "")).filename(),
                                     fs::path(OutputFileName(sources[1], "")).filename()}));
    EXPECT_TRUE(Converter->FatalException());
}

TEST_F(ConvertJob, MissingOutputDirectoryEndsJobAtFirstFile)
{
    const std::vector<std::string> sources = MakeSources(3, in);
    const fs::path missing = temp.Path() / "no-such-dir";
    RunToEnd(StartJob(in, missing, {}));
    EXPECT_EQ(window.events, (Events{"done", "failed"}));
    ASSERT_EQ(window.failures.size(), 1u);
    EXPECT_EQ(window.failures[0].source, sources[0]);
    EXPECT_EQ(window.failures[0].converted, 0u);
    EXPECT_FALSE(fs::exists(missing));
}

// A job may read a source before its turn (encoder threads ahead of it, and one thread within
// a group of outputs synced together), so the source is taken away before the job could have
// read it: by listing a name whose file is already gone (a dangling link), which the scan keeps
// as an entry.
TEST_F(ConvertJob, SourceGoneBeforeTheJobReadsItEndsJobAtItsTurn)
{
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << threads << " encoder threads");
        TempDir dirs;
        const fs::path inDir = dirs / "in";
        const fs::path outDir = dirs / "out";
        fs::create_directory(inDir);
        fs::create_directory(outDir);
        MakeSources(3, inDir);
        fs::create_symlink(dirs / "gone.bmp", inDir / "gone.bmp");
        const std::vector<std::string> sources = ScanBmpFiles(inDir.string()).sources.Paths();
        const auto gone = std::find_if(sources.begin(), sources.end(), [](const std::string& s) {
            return fs::path(s).filename() == "gone.bmp";
        });
        const std::size_t turn = std::size_t(gone - sources.begin());
        RecordingWindow recording;
        Convert& job = NewConverter(recording);
        job.InDir = inDir.string();
        job.OutDir = outDir.string();
        job.Quality = 100;
        job.EncoderThreads = threads;
        job.Start();
        ASSERT_TRUE(loop.RunUntil([&] { return job.Finished(); }));
        job.WaitFor();
        ExpectOneLastNotice(recording, job);
        ASSERT_EQ(recording.failures.size(), 1u);
        EXPECT_EQ(recording.failures[0].source, sources[turn]);
        EXPECT_EQ(recording.failures[0].converted, turn);
        EXPECT_EQ(Outputs(outDir).size(), turn);
        EXPECT_EQ(recording.events.back(), "failed");
    }
}

TEST_F(ConvertJob, SourceCreatedDuringJobIsNotConverted)
{
    MakeSources(3, in);
    window.onProgress = [&](int k) {
        if (k == 1)
            WriteBmp(in / "latecomer.bmp", 8, 8);
    };
    RunToEnd(StartJob(in, out, {}));
    EXPECT_EQ(window.events, (Events{"33", "67", "100", "done"}));
    EXPECT_EQ(Outputs(out).size(), 3u);
    EXPECT_FALSE(fs::exists(out / "latecomer.jpg"));
}

TEST_F(ConvertJob, SettingsReachTheEncoderUnchanged)
{
    // Quality 100 gives quantisation steps of 1; quality 0 (taken as 1, baseline forced) 255.
    const struct {
        const char* name;
        JobSettings settings;
        bool progressive;
        int components;
        int quantStep;
    } cases[] = {
        {"quality 100, progressive", {false, true, false, 100}, true, 3, 1},
        {"quality 0, baseline", {false, false, false, 0}, false, 3, 255},
        {"greyscale, smoothing", {true, true, true, 100}, true, 1, 1},
    };
    const std::vector<std::string> sources = MakeSources(1, in);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunToEnd(StartJob(in, out, c.settings));
        const JpegMarkers markers = InspectJpeg(OutputFileName(sources[0], out.string()));
        ASSERT_TRUE(markers.valid);
        EXPECT_EQ(markers.progressive, c.progressive);
        EXPECT_EQ(markers.components, c.components);
        EXPECT_EQ(markers.firstQuantTable, std::vector<int>(64, c.quantStep));
    }
}

TEST_F(ConvertJob, SecondJobTakesItsOwnSettings)
{
    const std::vector<std::string> sources = MakeSources(2, in);
    const fs::path secondIn = temp.Path() / "in2";
    const fs::path secondOut = temp.Path() / "out2";
    fs::create_directory(secondIn);
    fs::create_directory(secondOut);
    const std::vector<std::string> secondSources = MakeSources(1, secondIn);

    Convert& first = StartJob(in, out, {true, true, false, 100});
    RunToEnd(first);
    Convert& second = StartJob(secondIn, secondOut, {false, false, false, 0});
    EXPECT_EQ(Converter, &second);
    RunToEnd(second);
    EXPECT_EQ(window.events, (Events{"50", "100", "done", "100", "done"}));

    const JpegMarkers firstMarkers = InspectJpeg(OutputFileName(sources[1], out.string()));
    EXPECT_EQ(firstMarkers.components, 1);
    EXPECT_TRUE(firstMarkers.progressive);
    const JpegMarkers secondMarkers =
        InspectJpeg(OutputFileName(secondSources[0], secondOut.string()));
    EXPECT_EQ(secondMarkers.components, 3);
    EXPECT_FALSE(secondMarkers.progressive);
    EXPECT_EQ(secondMarkers.firstQuantTable, std::vector<int>(64, 255));
    EXPECT_EQ(Outputs(out).size(), 2u);
    EXPECT_EQ(Outputs(secondOut).size(), 1u);
}

TEST_F(ConvertJob, ExceptionFromNoticeEndsJob)
{
    const struct {
        const char* name;
        bool failProgress;
        Events events;
        std::size_t converted;
    } cases[] = {
        {"Progress raises", true, {"33", "done", "failed"}, 1},
        {"done raises: done is not sent again", false, {"33", "67", "100", "done", "failed"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dirs;
        const fs::path inDir = dirs.Path() / "in";
        const fs::path outDir = dirs.Path() / "out";
        fs::create_directory(inDir);
        fs::create_directory(outDir);
        MakeSources(3, inDir);
        RecordingWindow raising;
        const auto raise = [] { throw EInvalidGraphic("the window refused"); };
        if (c.failProgress)
            raising.onProgress = [&](int) { raise(); };
        else
            raising.onDone = raise;
        Convert& job = NewConverter(raising);
        job.InDir = inDir.string();
        job.OutDir = outDir.string();
        job.Quality = 50;
        job.Start();
        ASSERT_TRUE(loop.RunUntil([&] { return job.Finished(); }));
        job.WaitFor();
        EXPECT_EQ(raising.events, c.events);
        ExpectOneLastNotice(raising, job);
        ASSERT_EQ(raising.failures.size(), 1u);
        EXPECT_EQ(raising.failures[0].source, "");
        EXPECT_EQ(raising.failures[0].message, "the window refused");
        EXPECT_EQ(raising.failures[0].converted, c.converted);
        EXPECT_EQ(Outputs(outDir).size(), c.converted);
    }
}

// Every way a job ends, a notice raising in each place included: whatever came before, the
// last notice follows it, once.
TEST_F(ConvertJob, LastNoticeComesOnceAfterEverythingElseHoweverTheJobEnds)
{
    enum class Raises { kNothing, kProgress, kDone, kJobFailed, kJobReported, kLastNotice };
    const struct {
        const char* name;
        int files;
        bool broken;        // a source that is not a bitmap (with no other file, so the last)
        bool linkInInput;   // a link to a directory, which the end-of-job report names
        bool missingInput;  // the input directory does not exist
        Raises raises;
        Events events;
    } cases[] = {
        {"no source", 0, false, false, false, Raises::kNothing, {"done"}},
        {"files converted", 2, false, false, false, Raises::kNothing, {"50", "100", "done"}},
        {"files converted, report",
         1,
         false,
         true,
         false,
         Raises::kNothing,
         {"100", "done", "reported"}},
        {"input directory missing", 0, false, false, true, Raises::kNothing, {"done", "failed"}},
        {"source fails", 0, true, false, false, Raises::kNothing, {"done", "failed"}},
        {"source fails, report",
         0,
         true,
         true,
         false,
         Raises::kNothing,
         {"done", "failed", "reported"}},
        {"Progress raises", 2, false, false, false, Raises::kProgress, {"50", "done", "failed"}},
        {"done raises",
         1,
         false,
         true,
         false,
         Raises::kDone,
         {"100", "done", "failed", "reported"}},
        {"JobFailed raises: no report follows",
         0,
         true,
         true,
         false,
         Raises::kJobFailed,
         {"done", "failed"}},
        {"JobReported raises",
         1,
         false,
         true,
         false,
         Raises::kJobReported,
         {"100", "done", "reported"}},
        {"the last notice raises", 1, false, false, false, Raises::kLastNotice, {"100", "done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dirs;
        fs::path inDir = dirs / "in";
        const fs::path outDir = dirs / "out";
        fs::create_directory(inDir);
        fs::create_directory(outDir);
        MakeSources(c.files, inDir);
        if (c.broken)
            std::ofstream(inDir / "broken.bmp", std::ios::binary) << "BM not a bitmap";
        if (c.linkInInput) {
            fs::create_directory(dirs / "elsewhere");
            fs::create_directory_symlink(dirs / "elsewhere", inDir / "link");
        }
        if (c.missingInput)
            inDir = dirs / "missing";
        RecordingWindow recording;
        const auto raise = [] { throw EInvalidGraphic("the window refused"); };
        switch (c.raises) {
        case Raises::kNothing: break;
        case Raises::kProgress: recording.onProgress = [&](int) { raise(); }; break;
        case Raises::kDone: recording.onDone = raise; break;
        case Raises::kJobFailed: recording.onFailed = raise; break;
        case Raises::kJobReported: recording.onReported = raise; break;
        case Raises::kLastNotice: recording.onLastNotice = raise; break;
        }
        Convert& job = NewConverter(recording);
        job.InDir = inDir.string();
        job.OutDir = outDir.string();
        job.Quality = 50;
        job.Start();
        ASSERT_TRUE(loop.RunUntil([&] { return job.Finished(); }));
        job.WaitFor();
        EXPECT_EQ(recording.events, c.events);
        ExpectOneLastNotice(recording, job);
    }
}

TEST_F(ConvertJob, NextStartWhileFailedJobStillReportsKeepsItAlive)
{
    // Start may be pressed as soon as done has returned the window to idle, while the failed
    // job still waits to report its failure: the old worker must be kept, not waited for.
    const std::vector<std::string> sources = MakeSources(2, in);
    std::ofstream(sources[1], std::ios::binary | std::ios::trunc) << "BM not a bitmap";
    const fs::path emptyIn = temp.Path() / "empty";
    fs::create_directory(emptyIn);
    RecordingWindow secondWindow;
    Convert* second = nullptr;
    window.onDone = [&] {
        second = &NewConverter(secondWindow);
        second->InDir = emptyIn.string();
        second->OutDir = out.string();
        second->Start();
    };
    Convert& first = StartJob(in, out, {});
    ASSERT_TRUE(loop.RunUntil([&] { return first.Finished() && second && second->Finished(); }));
    first.WaitFor();
    second->WaitFor();
    EXPECT_EQ(Converter, second);
    EXPECT_EQ(window.events, (Events{"50", "done", "failed"}));
    // The first job's last notice comes though a later job has become Converter.
    ExpectOneLastNotice(window, first);
    ExpectOneLastNotice(secondWindow, *second);
    ASSERT_EQ(window.failures.size(), 1u);
    EXPECT_EQ(window.failures[0].source, sources[1]);
    EXPECT_EQ(window.failures[0].converted, 1u);
    EXPECT_EQ(secondWindow.events, Events{"done"});
    NewConverter(window);  // both ended workers are released here
}

// ---- several encoder threads ----------------------------------------------------------------

// A tree of every pixel layout the reader takes, empty files, and pictures of several sizes.
std::vector<std::string> MakeMixedTree(const fs::path& root)
{
    const fs::path fixtures = fs::path(QUILLMERE_TEST_DATA) / "bmp" / "good";
    fs::create_directories(root / "layouts" / "deeper");
    int i = 0;
    for (const auto& entry : fs::directory_iterator(fixtures))
        fs::copy_file(entry.path(),
                      root / "layouts" / (i++ % 2 ? "deeper" : "") / entry.path().filename());
    const struct {
        int width;
        int height;
    } sizes[] = {{1, 1}, {640, 480}, {33, 17}, {1000, 3}, {3, 700}, {257, 255}};
    for (const auto& size : sizes)
        WriteBmp(root / ("size-" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                         ".bmp"),
                 size.width, size.height, unsigned(size.width));
    return ScanBmpFiles(root.string()).sources.Paths();
}

TEST_F(ConvertJob, SeveralEncoderThreadsGiveTheOutputsAndNoticesOfOneThread)
{
    const std::vector<std::string> sources = MakeMixedTree(in);
    ASSERT_GT(sources.size(), 40u);
    const JobSettings settingsCases[] = {
        {false, true, false, 100},
        {true, false, true, 75},
        {false, false, false, 0},
    };
    int run = 0;
    for (JobSettings settings : settingsCases) {
        std::map<std::string, Bytes> reference;
        Events referenceEvents;
        for (const unsigned threads : {1u, 3u, 0u}) {
            SCOPED_TRACE(testing::Message() << "quality " << settings.quality << ", " << threads
                                            << " encoder threads");
            settings.encoderThreads = threads;
            const fs::path outDir = temp / ("out-" + std::to_string(run++));
            fs::create_directory(outDir);
            // Outputs appear in list order (OutputsInListOrder).
            std::vector<std::string> orderProblems;
            window.events.clear();
            std::size_t k = 0;
            window.onProgress = [&](int) {
                ++k;
                if (!OutputsInListOrder(Outputs(outDir), sources, k))
                    orderProblems.push_back("at file " + std::to_string(k));
            };
            RunToEnd(StartJob(in, outDir, settings));
            EXPECT_TRUE(orderProblems.empty()) << testing::PrintToString(orderProblems);
            std::map<std::string, Bytes> outputs;
            for (const auto& entry : fs::directory_iterator(outDir))
                outputs[entry.path().filename().string()] = ReadFile(entry.path());
            if (threads == 1) {
                reference = outputs;
                referenceEvents = window.events;
                ASSERT_EQ(reference.size(), sources.size());
            } else {
                EXPECT_EQ(window.events, referenceEvents);
                EXPECT_TRUE(outputs == reference) << "outputs differ from the one-thread job";
            }
        }
    }
}

// A job of one large picture encodes it on every processor it may use (threads named
// "ConvertEncode" at the lowest priority appear while it runs, though the job's worker keeps
// the test's priority), with the bytes of the job that encodes on one thread; with one encoder
// thread it uses none. Among small files, on the pool, the picture is encoded on the pool's
// free threads, with the same bytes again.
TEST_F(ConvertJob, OneLargePictureOnEveryProcessorGivesTheBytesOfOneThread)
{
    // Progressive pictures are encoded in parallel from 1,000,000 pixels on, baseline ones from
    // 8,000,000.
    const struct {
        JobSettings settings;
        int side;
    } cases[] = {{{false, true, false, 100}, 2000},
                 {{true, true, false, 90}, 2000},
                 {{false, false, false, 75}, 4000}};
    for (auto [settings, side] : cases) {
        for (const int smallFiles : {0, 6}) {
            SCOPED_TRACE(testing::Message()
                         << "quality " << settings.quality << ", " << smallFiles << " small files");
            fs::remove_all(in);
            fs::create_directory(in);
            WriteBmp(in / "large.bmp", side, side, 3);
            for (int i = 0; i < smallFiles; ++i)
                WriteBmp(in / ("small" + std::to_string(i) + ".bmp"), 90 + i, 70, 3);
            std::map<unsigned, std::map<std::string, Bytes>> outputs;
            std::map<unsigned, std::set<int>> encoderNice;
            for (const unsigned threads : {1u, 0u}) {
                settings.encoderThreads = threads;
                std::atomic<bool> jobOver{false};
                std::thread watcher([&] {
                    while (!jobOver) {
                        // A thread that ended between the listing and the reading gives -1.
                        for (const pid_t tid : ThreadsNamed("ConvertEncode"))
                            if (const int nice = Nice(tid); nice != -1)
                                encoderNice[threads].insert(nice);
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                });
                RunToEnd(StartJob(in, out, settings, false));
                jobOver = true;
                watcher.join();
                for (const auto& entry : fs::directory_iterator(out))
                    outputs[threads][entry.path().filename().string()] = ReadFile(entry.path());
                fs::remove_all(out);
                fs::create_directory(out);
            }
            EXPECT_EQ(outputs[1].size(), static_cast<std::size_t>(smallFiles) + 1);
            EXPECT_TRUE(outputs[0] == outputs[1]) << "the outputs differ from the one-thread job's";
            EXPECT_TRUE(encoderNice[1].empty()) << "one encoder thread encoded in parallel";
            if (UsableProcessors() > 1) {
                EXPECT_EQ(encoderNice[0], std::set<int>{19});
            }
            EXPECT_TRUE(ThreadsNamed("ConvertEncode").empty())
                << "encoder threads outlived the job";
        }
    }
}

// The job's threads: the worker "ConvertThread", its encoder threads "ConvertEncode" and its
// sync thread "ConvertSync" at the lowest priority, the main thread as it was; the encoders
// and the sync thread end with the job. The helpers lower themselves: a job whose worker was
// left at the test's own priority still has them at the lowest, since a thread inherits the
// priority of the one that made it. The helpers are watched for as long as the job runs,
// since how long each lives depends on how the files fall into groups; each sets its priority
// before it names itself, so a thread seen by its name has its priority already.
TEST_F(ConvertJob, JobThreadsAreNamedAtLowestPriorityAndEncodersEndWithTheJob)
{
    const int mainNice = Nice(gettid());
    if (mainNice == 19)
        GTEST_SKIP() << "the test runs at the lowest priority already: nothing to tell apart";
    MakeSources(2500, in);
    for (const bool workerLowered : {true, false}) {
        SCOPED_TRACE(workerLowered ? "worker lowered" : "worker at the test's priority");
        std::map<pid_t, int> encoderNice;
        std::map<pid_t, int> syncNice;
        std::atomic<bool> jobOver{false};
        std::thread watcher([&] {
            while (!jobOver) {
                for (const pid_t tid : ThreadsNamed("ConvertEncode"))
                    encoderNice.emplace(tid, Nice(tid));
                for (const pid_t tid : ThreadsNamed("ConvertSync"))
                    syncNice.emplace(tid, Nice(tid));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::string worker;
        window.onProgress = [&](int) {
            if (!worker.empty())
                return;
            const pid_t tid = Converter->ThreadId();
            worker = ThreadComm(tid) + " " + std::to_string(Nice(tid)) + ", main " +
                     std::to_string(Nice(gettid()));
        };
        window.events.clear();
        JobSettings settings;
        settings.encoderThreads = 3;
        RunToEnd(StartJob(in, out, settings, workerLowered));
        jobOver = true;
        watcher.join();
        const auto values = [](const std::map<pid_t, int>& nice) {
            std::vector<int> seen;
            for (const auto& [tid, value] : nice)
                seen.push_back(value);
            return seen;
        };
        EXPECT_EQ(window.events.size(), 2501u);
        EXPECT_EQ(values(encoderNice), (std::vector<int>{19, 19, 19}));
        EXPECT_EQ(values(syncNice), (std::vector<int>{19}));
        EXPECT_EQ(worker, "ConvertThread " + std::to_string(workerLowered ? 19 : mainNice) +
                              ", main " + std::to_string(mainNice));
        EXPECT_TRUE(ThreadsNamed("ConvertEncode").empty()) << "encoder threads outlived the job";
        EXPECT_TRUE(ThreadsNamed("ConvertSync").empty()) << "the sync thread outlived the job";
    }
}

TEST_F(ConvertJob, FailureDropsWhatWasEncodedAheadAndLeavesNoLaterOutput)
{
    const struct {
        const char* name;
        std::function<void(const std::vector<std::string>&, const fs::path&)> spoil;
    } cases[] = {
        {"third source cannot be loaded",
         [](const std::vector<std::string>& sources, const fs::path&) {
             std::ofstream(sources[2], std::ios::binary | std::ios::trunc) << "BM not a bitmap";
         }},
        {"third output cannot be saved",
         [](const std::vector<std::string>& sources, const fs::path& outDir) {
             fs::create_directory(OutputFileName(sources[2], outDir.string()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dirs;
        const fs::path inDir = dirs / "in";
        const fs::path outDir = dirs / "out";
        fs::create_directory(inDir);
        fs::create_directory(outDir);
        const std::vector<std::string> sources = MakeSources(8, inDir);
        c.spoil(sources, outDir);
        RecordingWindow recording;
        // Before the failing file's turn, the encoders have prepared every file after it, each
        // in its unnamed file: the job must drop them all.
        bool preparedAhead = false;
        recording.onProgress = [&](int k) {
            if (k == 2)
                preparedAhead = WaitForUnnamedFilesIn(outDir, sources.size() - 3);
        };
        Convert& job = NewConverter(recording);
        job.InDir = inDir.string();
        job.OutDir = outDir.string();
        job.Quality = 100;
        job.EncoderThreads = 4;
        job.Start();
        ASSERT_TRUE(loop.RunUntil([&] { return job.Finished(); }));
        job.WaitFor();
        EXPECT_TRUE(preparedAhead) << "the files after the failing one were never prepared";
        EXPECT_EQ(recording.events, (Events{"12", "25", "done", "failed"}));
        ExpectOneLastNotice(recording, job);
        ASSERT_EQ(recording.failures.size(), 1u);
        EXPECT_EQ(recording.failures[0].source, sources[2]);
        EXPECT_EQ(recording.failures[0].converted, 2u);
        std::set<std::string> expected;
        for (int j = 0; j < 2; ++j)
            expected.insert(fs::path(OutputFileName(sources[j], "")).filename().string());
        std::set<std::string> outputs = Outputs(outDir);
        outputs.erase(
            fs::path(OutputFileName(sources[2], "")).filename().string());  // the directory
        EXPECT_EQ(outputs, expected);
        // What the encoders prepared after the failing file is gone: no hidden file stays,
        // and no unnamed one is still held open.
        EXPECT_TRUE(Temporaries(outDir).empty());
        EXPECT_EQ(test_support::FilesHeldOpenIn(outDir), std::vector<std::string>{});
        EXPECT_TRUE(ThreadsNamed("ConvertEncode").empty());
    }
}

}  // namespace
