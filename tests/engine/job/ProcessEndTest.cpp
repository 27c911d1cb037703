// Ending the application in the middle of a job: a child process starts a job on large files
// and returns from main while the worker runs. It must end by itself with status 0, and the
// output directory must hold only complete JPEG files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "JobFixtures.h"
#include "conversion/OutputName.h"
#include "system/SourceScan.h"

namespace {

// Runs the helper and returns its wait status; -1 if it had not ended after a long while.
int RunHelper(const std::vector<std::string>& args, std::string* output)
{
    // Beside the output directory, in the test's own temporary directory: tests run side by side.
    const fs::path capture = fs::path(args[1]).parent_path() / "helper-output.txt";
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QUILLMERE_JOB_EXIT_HELPER));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (!freopen(capture.c_str(), "w", stdout))
            _exit(127);
        execv(QUILLMERE_JOB_EXIT_HELPER, argv.data());
        _exit(127);
    }
    int status = 0;
    for (int i = 0; i < 12000; ++i) {  // a hang guard, not a time limit on the job
        if (waitpid(child, &status, WNOHANG) == child) {
            const std::vector<std::uint8_t> text = ReadFile(capture);
            output->assign(text.begin(), text.end());
            fs::remove(capture);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

bool DecodesCompletely(const fs::path& jpeg)
{
    const fs::path messages = jpeg.parent_path().parent_path() / "djpeg-messages.txt";
    const std::string command =
        "djpeg -outfile /dev/null '" + jpeg.string() + "' 2>'" + messages.string() + "'";
    const bool clean = std::system(command.c_str()) == 0 && fs::file_size(messages) == 0;
    fs::remove(messages);
    return clean;
}

TEST(ProcessEnd, ReturningFromMainDuringJobLeavesOnlyCompleteOutputs)
{
    TempDir temp;
    const fs::path in = temp.Path() / "in";
    fs::create_directory(in);
    constexpr int kSources = 6;
    for (int i = 0; i < kSources; ++i)
        WriteBmp(in / ("large" + std::to_string(i) + ".bmp"), 2400, 1800, unsigned(i));
    std::set<std::string> expected;
    for (const std::string& source : ScanBmpFiles(in.string()).sources.Paths())
        expected.insert(fs::path(OutputFileName(source, "")).filename().string());

    // Where main returns: right after Start, and after the first or second file at a few
    // points of the next file's encoding and saving.
    const struct {
        int progressCount;
        int pauseMs;
    } moments[] = {{0, 0}, {1, 0}, {1, 40}, {1, 120}, {2, 15}, {2, 80}};
    for (const auto& moment : moments) {
        SCOPED_TRACE(testing::Message() << "after " << moment.progressCount << " files and "
                                        << moment.pauseMs << " ms");
        const fs::path out = temp.Path() / ("out" + std::to_string(moment.progressCount) + "-" +
                                            std::to_string(moment.pauseMs));
        fs::create_directory(out);
        std::string output;
        const int status =
            RunHelper({in.string(), out.string(), std::to_string(moment.progressCount),
                       std::to_string(moment.pauseMs)},
                      &output);
        ASSERT_NE(status, -1) << "the process did not end";
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // The job was still running, and had named at most the file of the notice it waited
        // for and the one after it, named ahead. What it names after main has returned, until
        // the process ends, must be as complete as the rest.
        int served = -1;
        int named = -1;
        ASSERT_EQ(std::sscanf(output.c_str(), "abandoned after %d with %d named", &served, &named),
                  2)
            << output;
        EXPECT_LE(named, served + 2) << output;
        for (const auto& entry : fs::directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(expected.count(name)) << "unexpected file " << name;
            EXPECT_TRUE(DecodesCompletely(entry.path())) << name << " is not complete";
        }
    }
}

// Returning from main while the job still scans a large tree: the scan's objects must outlive
// the process's own end.
TEST(ProcessEnd, ReturningFromMainDuringTheScanEndsCleanly)
{
    TempDir temp;
    const fs::path in = temp.Path() / "in";
    const fs::path out = temp.Path() / "out";
    fs::create_directories(out);
    for (int i = 0; i < 4000; ++i)
        fs::create_directories(in / std::to_string(i % 40) / std::to_string(i));
    WriteBmp(in / "last.bmp", 8, 8);
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        std::string output;
        const int status = RunHelper({in.string(), out.string(), "0", "0"}, &output);
        ASSERT_NE(status, -1) << "the process did not end";
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
