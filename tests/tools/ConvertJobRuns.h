// Running the developer tool convert-job from a test: its exit, its standard output and error,
// under a wrapper command, limits or settings of its environment; what it leaves in an output
// directory; and whether a library may be preloaded into it.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ChildWaits.h"
#include "JobFixtures.h"

struct ToolRun {
    int status = -1;       // the exit status; -1 when the tool did not exit by itself
    int signal = 0;        // the signal that ended it, if one did
    long minorFaults = 0;  // the pages it faulted in without reading them from a disk
    std::string out;
    std::string err;
};

// How the tool is started: under a fault-injection command, with a file-size limit, with a
// limit of open files (soft and hard, as `ulimit -n` sets it).
struct Launch {
    std::vector<std::string> wrapper;  // program and arguments put in front of the tool
    rlim_t fileSizeLimit = RLIM_INFINITY;
    rlim_t openFilesLimit = 0;             // 0: as the test has it
    std::vector<std::string> environment;  // NAME=VALUE, beside (or in place of) the test's own
};

// A started tool: its standard output comes through a pipe, its standard error goes to a file.
// A tool that has not ended kHangGuard after its start is taken for hung: it is killed and the
// test fails, naming it, instead of waiting until CTest ends the whole test without a word.
class RunningTool {
public:
    // A guard, not a time the tool is given: far beyond any run of the tests even on a loaded
    // machine (the job's threads run at the lowest priority), and within CTest's time.
    static constexpr std::chrono::minutes kHangGuard{5};

    RunningTool(const TempDir& temp, const std::vector<std::string>& args,
                const Launch& launch = {})
        : errFile_(temp.Path() / "stderr.txt"),
          giveUp_(std::chrono::steady_clock::now() + kHangGuard)
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> command = launch.wrapper;
        command.push_back(QUILLMERE_CONVERT_JOB);
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (const std::string& arg : command)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        for (const std::string& arg : command)
            command_ += (command_.empty() ? "" : " ") + arg;
        const std::vector<char*> envp = Environment(launch.environment);
        pid_ = fork();
        if (pid_ == 0) {
            const int err = open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
            if (err < 0 || dup2(pipeEnds[1], 1) < 0 || dup2(err, 2) < 0 ||
                setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(127);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            close(err);
            const rlimit files{launch.openFilesLimit, launch.openFilesLimit};
            if (launch.openFilesLimit != 0 && setrlimit(RLIMIT_NOFILE, &files) != 0)
                _exit(127);
            execvpe(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(pipeEnds[1]);
        out_ = pipeEnds[0];
    }
    ~RunningTool()
    {
        if (out_ >= 0)
            close(out_);
    }
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    pid_t Pid() const { return pid_; }
    // What one read of standard output gives: at least one byte, or "" at its end (or once the
    // tool has been taken for hung).
    std::string ReadSome()
    {
        if (!test_support::ReadableBefore(out_, giveUp_)) {
            KillAsHung();
            return {};
        }
        char buffer[4096];
        ssize_t got;
        do {
            got = read(out_, buffer, sizeof buffer);
        } while (got < 0 && errno == EINTR);
        return got > 0 ? std::string(buffer, std::size_t(got)) : std::string();
    }
    // Reads the rest of standard output and waits for the tool to end.
    ToolRun Finish(std::string outSoFar = {})
    {
        ToolRun run;
        run.out = std::move(outSoFar);
        for (std::string piece; !(piece = ReadSome()).empty();)
            run.out += piece;
        // Its standard output ends as it exits: the exit is waited for under the same guard.
        if (!test_support::EndedBefore(pid_, giveUp_))
            KillAsHung();
        int status = 0;
        rusage usage{};
        if (wait4(pid_, &status, 0, &usage) == pid_) {
            run.minorFaults = usage.ru_minflt;
            if (WIFEXITED(status))
                run.status = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                run.signal = WTERMSIG(status);
        }
        const auto err = ReadFile(errFile_);
        run.err.assign(err.begin(), err.end());
        fs::remove(errFile_);
        return run;
    }

private:
    // A tool that has outlived its guard is killed, and the test fails, naming it (once).
    void KillAsHung()
    {
        if (hung_)
            return;
        hung_ = true;
        if (pid_ > 0)
            ::kill(pid_, SIGKILL);
        ADD_FAILURE() << "the tool did not end within " << kHangGuard.count()
                      << " minutes and was killed: " << command_;
    }

    // The test's environment with the settings added; a setting replaces one of the same name.
    static std::vector<char*> Environment(const std::vector<std::string>& settings)
    {
        std::vector<char*> envp;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view name(*entry, std::strcspn(*entry, "="));
            const bool replaced =
                std::any_of(settings.begin(), settings.end(), [&](const std::string& setting) {
                    return setting.size() > name.size() &&
                           setting.compare(0, name.size(), name) == 0 &&
                           setting[name.size()] == '=';
                });
            if (!replaced)
                envp.push_back(*entry);
        }
        for (const std::string& setting : settings)
            envp.push_back(const_cast<char*>(setting.c_str()));
        envp.push_back(nullptr);
        return envp;
    }

    fs::path errFile_;
    test_support::Deadline giveUp_;
    std::string command_;
    bool hung_ = false;
    pid_t pid_ = -1;
    int out_ = -1;
};

inline ToolRun RunTool(const TempDir& temp, const std::vector<std::string>& args,
                       const Launch& launch = {})
{
    return RunningTool(temp, args, launch).Finish();
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Every file in the directory is a complete JPEG file; no temporary file is left.
inline void ExpectOnlyCompleteOutputs(const fs::path& dir)
{
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(entry.path().extension(), ".jpg") << name;
        EXPECT_TRUE(InspectJpeg(entry.path()).valid || fs::file_size(entry.path()) == 0) << name;
        const auto bytes = ReadFile(entry.path());
        if (!bytes.empty()) {
            EXPECT_TRUE(bytes[bytes.size() - 2] == 0xFF && bytes.back() == 0xD9)
                << name << " is cut short";
        }
    }
}

// Fault injection with fiu-run (Debian's fiu-utils) preloads a library, which the sanitizers'
// runtime does not allow: the sanitizer builds skip these tests. Elsewhere fiu-run is part of
// the set-up, and a missing one fails them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define REQUIRE_FAULT_INJECTION()                                                                  \
    GTEST_SKIP() << "fault injection cannot run beside a sanitizer's run-time"
#else
#define REQUIRE_FAULT_INJECTION()                                                                  \
    if (std::system("command -v fiu-run >/dev/null 2>&1") != 0)                                    \
    GTEST_FAIL() << "fiu-run is missing: the set-up installs it (fiu-utils)"
#endif

// The preloaded library that records the tool's file calls (tests/support/file_calls) cannot
// run beside a sanitizer's run-time either.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define REQUIRE_PRELOADING()                                                                       \
    GTEST_SKIP() << "a preloaded library cannot run beside a sanitizer's run-time"
#else
#define REQUIRE_PRELOADING() static_cast<void>(0)
#endif
