// The command-line interface of the developer tool convert-job, which scripts rely on: its
// output lines, its failure line and its exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "JobFixtures.h"
#include "SourceScan.h"

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

ToolRun RunTool(const TempDir& temp, const std::vector<std::string>& args)
{
    const fs::path outFile = temp.Path() / "stdout.txt";
    const fs::path errFile = temp.Path() / "stderr.txt";
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv{const_cast<char*>("convert-job")};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        execv(QUILLMERE_CONVERT_JOB, argv.data());
        _exit(127);
    }
    ToolRun run;
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    const auto out = ReadFile(outFile);
    const auto err = ReadFile(errFile);
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    fs::remove(outFile);
    fs::remove(errFile);
    return run;
}

class ConvertJobTool : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(in);
        fs::create_directory(out);
        for (int i = 0; i < 4; ++i)
            WriteBmp(in / ("p" + std::to_string(i) + ".bmp"), 12, 10, unsigned(i));
        sources = CollectBmpFiles(in.string());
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

}  // namespace
