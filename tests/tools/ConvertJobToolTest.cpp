// The command-line interface of the developer tool convert-job, which scripts rely on: its
// output lines, its failure line and its exit statuses.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ConvertJobRuns.h"
#include "DeepTree.h"
#include "HeldCalls.h"
#include "JobFixtures.h"
#include "conversion/OutputName.h"
#include "system/SourceScan.h"

namespace {

// The tool started by fiu-run with the given arguments; -x carries the faults into it.
Launch UnderFiu(const std::vector<std::string>& arguments)
{
    Launch launch;
    launch.wrapper = {"fiu-run", "-x"};
    launch.wrapper.insert(launch.wrapper.end(), arguments.begin(), arguments.end());
    return launch;
}

Launch FailingAtRandom(const std::string& points, double probability)
{
    return UnderFiu(
        {"-f", "", "-c",
         "enable_random name=" + points + ",probability=" + std::to_string(probability)});
}

class ConvertJobTool : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(in);
        fs::create_directory(out);
        for (int i = 0; i < 4; ++i)
            WriteBmp(in / ("p" + std::to_string(i) + ".bmp"), 12, 10, unsigned(i));
        sources = ScanBmpFiles(in.string()).sources.Paths();
    }
    // The tool on `threads` threads from in into outDir, made now, with the file-call library
    // failing the calls that failures names (its QUILLMERE_CALLS_FAIL).
    ToolRun RunFailing(const char* threads, const std::string& failures, const fs::path& outDir)
    {
        fs::create_directory(outDir);
        Launch launch;
        launch.environment = {std::string("LD_PRELOAD=") + QUILLMERE_FILE_CALLS,
                              "QUILLMERE_CALLS_FAIL=" + failures};
        return RunTool(temp, {"--threads", threads, in.string(), outDir.string()}, launch);
    }
    TempDir temp;
    const fs::path in = temp.Path() / "in";
    const fs::path out = temp.Path() / "out";
    std::vector<std::string> sources;
};

TEST_F(ConvertJobTool, BadArgumentsGiveUsageAndStatus2)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {in.string()},
        {in.string(), out.string(), "extra"},
        {"--quality", "101", in.string(), out.string()},
        {"--quality", "-1", in.string(), out.string()},
        {"--quality", "ten", in.string(), out.string()},
        {in.string(), out.string(), "--quality"},
        {"--progressive", in.string(), out.string()},
        {"--threads", "0", in.string(), out.string()},
        {"--threads", "two", in.string(), out.string()},
        {in.string(), out.string(), "--threads"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ToolRun run = RunTool(temp, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("usage: convert-job [--quality Q]", 0), 0u) << run.err;
    }
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(ConvertJobTool, PrintsEachPercentageThenDone)
{
    const ToolRun run = RunTool(temp, {in.string(), out.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "25\n50\n75\n100\ndone\n");
    EXPECT_EQ(run.err, "");
    // The settings dialog's defaults: colour, progressive, quality 100.
    const JpegMarkers markers = InspectJpeg(OutputFileName(sources[0], out.string()));
    EXPECT_TRUE(markers.valid);
    EXPECT_TRUE(markers.progressive);
    EXPECT_EQ(markers.components, 3);
    EXPECT_EQ(markers.firstQuantTable, std::vector<int>(64, 1));
}

TEST_F(ConvertJobTool, OptionsChangeTheSettings)
{
    const ToolRun run = RunTool(temp, {"--greyscale", "--baseline", "--smoothing", "--quality", "0",
                                       in.string(), out.string()});
    EXPECT_EQ(run.status, 0);
    const JpegMarkers markers = InspectJpeg(OutputFileName(sources[3], out.string()));
    EXPECT_TRUE(markers.valid);
    EXPECT_FALSE(markers.progressive);
    EXPECT_EQ(markers.components, 1);
    EXPECT_EQ(markers.firstQuantTable, std::vector<int>(64, 255));
}

TEST_F(ConvertJobTool, ThreadCountChangesNothingButTheTime)
{
    const ToolRun reference = RunTool(temp, {"--threads", "1", in.string(), out.string()});
    EXPECT_EQ(reference.status, 0);
    const auto bytes = ReadFile(OutputFileName(sources[1], out.string()));
    for (const char* threads : {"2", "7"}) {
        SCOPED_TRACE(threads);
        fs::remove_all(out);
        fs::create_directory(out);
        const ToolRun run = RunTool(temp, {"--threads", threads, in.string(), out.string()});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, reference.out);
        EXPECT_EQ(ReadFile(OutputFileName(sources[1], out.string())), bytes);
    }
}

// Each thread keeps the memory of its last file for the next one: over a job of many pictures
// of a photograph's size, the pages each file after the first of each thread faults in are few
// beside the picture's own. A short job's faults are taken from a long one's, so that what any
// job costs once (the program, its threads, their first files) drops out.
TEST_F(ConvertJobTool, PicturesOfOneSizeReuseTheMemoryOfTheFilesBefore)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed memory in its own way";
#endif
    constexpr int kWidth = 1920, kHeight = 1080, kShort = 4, kLong = 40;
    constexpr long kPicturePages = long{kWidth} * kHeight * 3 / 4096;
    const fs::path shortIn = temp.Path() / "short", longIn = temp.Path() / "long";
    fs::create_directory(shortIn);
    fs::create_directory(longIn);
    WriteBmp(temp.Path() / "picture.bmp", kWidth, kHeight);
    for (int i = 0; i < kLong; ++i) {
        const std::string name = "p" + std::to_string(i) + ".bmp";
        fs::create_hard_link(temp.Path() / "picture.bmp", longIn / name);
        if (i < kShort)
            fs::create_hard_link(temp.Path() / "picture.bmp", shortIn / name);
    }
    for (const char* threads : {"1", "2"}) {
        for (const bool progressive : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << threads << " threads, " << (progressive ? "progressive" : "baseline"));
            auto faults = [&](const fs::path& from) {
                fs::remove_all(out);
                fs::create_directory(out);
                std::vector<std::string> args = {"--threads", threads, "--quality", "75"};
                if (!progressive)
                    args.push_back("--baseline");
                args.insert(args.end(), {from.string(), out.string()});
                const ToolRun run = RunTool(temp, args);
                EXPECT_EQ(run.status, 0) << run.err;
                return run.minorFaults;
            };
            const long perFile = (faults(longIn) - faults(shortIn)) / (kLong - kShort);
            EXPECT_LT(perFile, kPicturePages / 8)
                << "pages faulted in per file, beside the picture's " << kPicturePages;
        }
    }
}

TEST_F(ConvertJobTool, FailureGivesOneLineOnStderrAndStatus1)
{
    std::ofstream(sources[2], std::ios::binary | std::ios::trunc) << "BM not a bitmap";
    const ToolRun run = RunTool(temp, {in.string(), out.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "25\n50\ndone\n");
    const std::string prefix = "failed: " + sources[2] + ": ";
    EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    EXPECT_GT(run.err.size(), prefix.size() + 1);
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
}

TEST_F(ConvertJobTool, InputDirectoryThatCannotBeReadIsAFailure)
{
    const std::string missing = (temp.Path() / "missing").string();
    const ToolRun run = RunTool(temp, {missing, out.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "done\n");
    EXPECT_EQ(run.err, "failed: " + missing + ": No such file or directory\n");
}

// A file whose conversion fails once, for want of a descriptor, is converted again before its
// failure counts, on one thread as on the pool: the job converts everything, as the job without
// the fault does.
TEST_F(ConvertJobTool, FileThatFailsOnceIsConvertedAgainOnOneThreadAsOnThePool)
{
    REQUIRE_PRELOADING();
    const fs::path reference = temp.Path() / "reference";
    fs::create_directory(reference);
    ASSERT_EQ(RunTool(temp, {"--threads", "1", in.string(), reference.string()}).status, 0);
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const fs::path outDir = temp.Path() / ("out-" + std::string(threads));
        const ToolRun run = RunFailing(threads, "open-source:2:EMFILE:once", outDir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "25\n50\n75\n100\ndone\n");
        EXPECT_EQ(run.err, "");
        for (const std::string& source : sources)
            EXPECT_TRUE(ReadFile(OutputFileName(source, outDir.string())) ==
                        ReadFile(OutputFileName(source, reference.string())))
                << source;
    }
}

// A failure that no source caused has a line of its own: here the final sync of the output
// directory, which makes the names of the outputs durable after the last file.
TEST_F(ConvertJobTool, FailureOfTheWholeJobHasALineOfItsOwn)
{
    REQUIRE_PRELOADING();
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const fs::path outDir = temp.Path() / ("out-" + std::string(threads));
        const ToolRun run = RunFailing(threads, "fsync-dir:1:EIO", outDir);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "25\n50\n75\n100\ndone\n");
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.err.starts_with("job failed: ")) << run.err;
        EXPECT_NE(run.err.find(outDir.string()), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(std::strerror(EIO)), std::string::npos) << run.err;
    }
}

TEST_F(ConvertJobTool, PassedOverDirectoriesAndReplacedOutputsAreToldOnStderr)
{
    const test_support::DeepTree tree(in);
    for (const char* dir : {"a", "b"}) {
        fs::create_directory(in / dir);
        WriteBmp(in / dir / "x.bmp", 8, 8);
    }
    std::string first;  // of a/x.bmp and b/x.bmp, the one converted first
    for (const std::string& source : ScanBmpFiles(in.string()).sources.Paths())
        if (first.empty() && fs::path(source).filename() == "x.bmp")
            first = source;
    const ToolRun run = RunTool(temp, {in.string(), out.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with("100\ndone\n")) << run.out;
    EXPECT_EQ(Lines(run.err), (std::vector<std::string>{
                                  "skipped: " + tree.FirstUnreadable() + ": File name too long",
                                  "replaced: " + (out / "x.jpg").string() + ": " + first}));
}

TEST_F(ConvertJobTool, LinksToDirectoriesAreToldAsNotFollowed)
{
    fs::create_directory(temp.Path() / "elsewhere");
    WriteBmp(temp.Path() / "elsewhere" / "x.bmp", 8, 8);
    fs::create_directory_symlink(temp.Path() / "elsewhere", in / "pictures");
    fs::create_directory(in / "sub");
    fs::create_directory_symlink(in, in / "sub" / "up");
    std::vector<std::string> expected;
    for (const std::string& link : ScanBmpFiles(in.string()).notFollowed)
        expected.push_back("not followed: " + link + ": link to a directory");
    ASSERT_EQ(expected.size(), 2u);
    const ToolRun run = RunTool(temp, {in.string(), out.string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "25\n50\n75\n100\ndone\n");
    EXPECT_EQ(Lines(run.err), expected);
}

// The walk keeps no directory open while it is below it: under a limit of 64 open files, a
// file as deep as a path may go (some two thousand levels) is converted, on every processor.
TEST_F(ConvertJobTool, TreeAsDeepAsAPathMayGoConvertsUnderALowLimitOfOpenFiles)
{
    const test_support::DirectoryChain chain(in);
    ASSERT_GT(chain.Levels(), 1500u);
    const std::string deepest = chain.Deepest() + "/deep.bmp";
    WriteBmp(deepest, 8, 8);
    Launch limited;
    limited.openFilesLimit = 64;
    const ToolRun run = RunTool(temp, {in.string(), out.string()}, limited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.ends_with("100\ndone\n")) << run.out;
    EXPECT_TRUE(InspectJpeg(out / "deep.jpg").valid);
}

TEST_F(ConvertJobTool, InputListingThatBreaksOffIsAFailure)
{
    REQUIRE_FAULT_INJECTION();
    const ToolRun run = RunTool(temp, {in.string(), out.string()},
                                UnderFiu({"-c", "enable name=posix/io/dir/readdir"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "done\n");
    EXPECT_EQ(run.err, "failed: " + in.string() + ": Bad file descriptor\n");
    EXPECT_TRUE(fs::is_empty(out));
}

class ConvertJobToolOnLargeFiles : public ConvertJobTool {
protected:
    void SetUp() override
    {
        ConvertJobTool::SetUp();
        for (int i = 0; i < 6; ++i)
            WriteBmp(in / ("large" + std::to_string(i) + ".bmp"), 1600, 1200, unsigned(i));
    }
};

// The job is held at the open of its last source (the preloaded file-call library of
// tests/support) while the first lines are read: they reach the pipe as their files are done,
// so they come while the job cannot be done, however fast the machine or slow the reader.
TEST_F(ConvertJobToolOnLargeFiles, EachPercentageReachesAPipeAsItHappens)
{
    REQUIRE_PRELOADING();
    const auto sourceCount = std::distance(fs::directory_iterator(in), fs::directory_iterator());
    test_support::HeldCall held(temp.Path() / "held");
    Launch launch;
    launch.environment = {std::string("LD_PRELOAD=") + QUILLMERE_FILE_CALLS,
                          "QUILLMERE_CALLS_HOLD=" +
                              held.Setting("open-source", static_cast<unsigned long>(sourceCount))};
    RunningTool tool(temp, {in.string(), out.string()}, launch);
    ASSERT_TRUE(held.Held());
    const std::string first = tool.ReadSome();
    held.Release();
    EXPECT_TRUE(first.ends_with("\n")) << first;
    EXPECT_EQ(first.find("done"), std::string::npos) << first;
    const ToolRun run = tool.Finish(first);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "10\n20\n30\n40\n50\n60\n70\n80\n90\n100\ndone\n");
}

// The job is held at the open of its last source (the preloaded file-call library of
// tests/support) while the signal comes: it is converting, and cannot have converted every
// source, however fast the machine.
TEST_F(ConvertJobToolOnLargeFiles, EndSignalEndsTheJobAtOnceLeavingNoTemporaryFile)
{
    REQUIRE_PRELOADING();
    const auto count = [](const fs::path& dir) {
        return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    };
    const auto sourceCount = count(in);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path outDir = temp.Path() / ("out-" + std::to_string(signal));
        fs::create_directory(outDir);
        test_support::HeldCall held(temp.Path() / ("held-" + std::to_string(signal)));
        Launch launch;
        launch.environment = {
            std::string("LD_PRELOAD=") + QUILLMERE_FILE_CALLS,
            "QUILLMERE_CALLS_HOLD=" +
                held.Setting("open-source", static_cast<unsigned long>(sourceCount))};
        RunningTool tool(temp, {in.string(), outDir.string()}, launch);
        const auto running = [&] {
            siginfo_t ended{};
            return ::waitid(P_PID, id_t(tool.Pid()), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   ended.si_pid == 0;
        };
        const bool wasHeld = held.Held(running);
        if (wasHeld) {
            EXPECT_EQ(kill(tool.Pid(), signal), 0);
        }
        // The open stays held: the signal alone ends the job (a few minutes at most, against a
        // test that would hang).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool ended = !running();
        held.Release();
        const ToolRun run = tool.Finish();
        ASSERT_TRUE(wasHeld) << "the job never opened its last source: " << run.err;
        EXPECT_TRUE(ended) << "the job did not end on the signal";
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 128 + signal);
        EXPECT_EQ(run.out.find("done"), std::string::npos) << run.out;
        ExpectOnlyCompleteOutputs(outDir);
        EXPECT_LT(count(outDir), sourceCount);
    }
}

TEST_F(ConvertJobTool, FileSizeLimitFailsTheWriteLikeAFullDisk)
{
    Launch limited;
    limited.fileSizeLimit = 2048;
    WriteBmp(in / "p0.bmp", 300, 200);  // its JPEG file is larger than the limit
    const ToolRun run = RunTool(temp, {in.string(), out.string()}, limited);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    ExpectOnlyCompleteOutputs(out);
}

TEST_F(ConvertJobTool, ListingsThatBreakOffAreAccountedFor)
{
    REQUIRE_FAULT_INJECTION();
    for (const char* dir : {"a", "b", "a/c"}) {
        fs::create_directory(in / dir);
        for (int i = 0; i < 3; ++i)
            WriteBmp(in / dir / (fs::path(dir).filename().string() + std::to_string(i) + ".bmp"), 8,
                     8);
    }
    const std::vector<std::string> all = ScanBmpFiles(in.string()).sources.Paths();
    int fired = 0;  // runs in which a listing broke off
    for (int attempt = 0; attempt < 12; ++attempt) {
        SCOPED_TRACE(attempt);
        const fs::path outDir = temp.Path() / ("out-" + std::to_string(attempt));
        fs::create_directory(outDir);
        const ToolRun run = RunTool(temp, {in.string(), outDir.string()},
                                    FailingAtRandom("posix/io/dir/readdir", 0.2));
        ASSERT_EQ(run.signal, 0);
        // A listing of the input directory itself that breaks off fails the job, before any file.
        const std::string inputFailed = "failed: " + in.string() + ": ";
        fired += run.err.empty() ? 0 : 1;
        if (run.err.rfind(inputFailed, 0) == 0) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
            EXPECT_TRUE(fs::is_empty(outDir));
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> skipped;
        for (const std::string& line : Lines(run.err)) {
            ASSERT_EQ(line.rfind("skipped: ", 0), 0u) << line;
            skipped.push_back(line.substr(9, line.rfind(": ") - 9));
        }
        // Every source is converted, or lies in a directory the tool said it passed over.
        for (const std::string& source : all) {
            const bool converted = fs::exists(OutputFileName(source, outDir.string()));
            const bool toldOf =
                std::any_of(skipped.begin(), skipped.end(), [&](const std::string& dir) {
                    return source.rfind(dir + "/", 0) == 0;
                });
            EXPECT_TRUE(converted || toldOf)
                << source << " was neither converted nor accounted for";
        }
    }
    EXPECT_GT(fired, 0) << "no listing broke off: the faults were not injected";
}

TEST_F(ConvertJobTool, RunningOutOfMemoryReadsAsSuchAndNeverAborts)
{
    REQUIRE_FAULT_INJECTION();
    int fired = 0;  // runs that ran out of memory
    for (int attempt = 0; attempt < 25; ++attempt) {
        SCOPED_TRACE(attempt);
        const fs::path outDir = temp.Path() / ("out-" + std::to_string(attempt));
        fs::create_directory(outDir);
        const ToolRun run =
            RunTool(temp, {in.string(), outDir.string()}, FailingAtRandom("libc/mm/*", 0.03));
        fired += run.status == 1 ? 1 : 0;
        ASSERT_EQ(run.signal, 0) << run.err;
        ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << " " << run.err;
        EXPECT_EQ(run.err.find("bad_alloc"), std::string::npos) << run.err;
        for (const std::string& line : Lines(run.err)) {
            if (!line.starts_with("failed: ") && !line.starts_with("job failed: "))
                continue;
            // The message, after "failed: SOURCE: " or "job failed: ", says memory ran out: in
            // the program's words, or in the system's where a system call could not allocate.
            const bool memory = line.find(": Not enough memory to ") != std::string::npos ||
                                line.find("Cannot allocate memory") != std::string::npos ||
                                line.find("Resource temporarily unavailable") != std::string::npos;
            EXPECT_TRUE(memory) << line;
        }
        EXPECT_EQ(run.status == 1, run.err.find("failed: ") != std::string::npos) << run.err;
    }
    EXPECT_GT(fired, 0) << "no run ran out of memory: the faults were not injected";
}

}  // namespace
