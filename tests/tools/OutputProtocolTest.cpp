// How a job makes its outputs appear, read from the file calls convert-job makes under the
// recording library (tests/support/file_calls, preloaded): every name an output gets points at
// data already synced, the output directory is synced after the last name and before "done",
// and syncs, links, renames, removals and opens made to fail end the job as they should, with
// the old outputs kept and no temporary file left; a data sync refused is told, and the output
// folder moved or replaced by a link mid-job (a call held by the library) gets every output.
// Both ways of saving are run: the unnamed file where the system gives one, the stream held in
// memory and written to a hidden file where it does not (the library refuses O_TMPFILE, as
// exFAT and network file systems do).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "ConvertJobRuns.h"
#include "HeldCalls.h"
#include "JobFixtures.h"
#include "conversion/OutputName.h"
#include "job/JobPlan.h"
#include "system/OutputFile.h"
#include "system/SourceScan.h"
#include "system/TemporaryNames.h"

namespace {

constexpr std::string_view kEncoderThread = "ConvertEncode";
constexpr int kTerminated = 128 + SIGTERM;

// ---- The log ----

// One line of the library's log: SEQ THREAD CALL(ARGS) = RESULT[ (injected)].
struct Call {
    std::uint64_t sequence = 0;
    std::string thread;
    std::string function;            // as called: open, openat64, renameat2, ...
    std::vector<std::string> paths;  // the quoted arguments, in order
    // For each path, the argument just before it when that is a directory's descriptor (the
    // *at calls: a number, or AT_FDCWD); empty for the calls that take paths alone.
    std::vector<std::string> pathDirectories;
    std::vector<std::string> words;  // the other arguments, in order
    std::string result;              // a number, -ENAME, or a listed entry
    bool injected = false;

    // The function without its variant: open, link, rename, unlink, readdir; others as called.
    std::string Family() const
    {
        if (function.find("unlink") != std::string::npos)
            return "unlink";
        for (const char* family : {"open", "link", "rename", "readdir"})
            if (function.find(family) != std::string::npos)
                return family;
        return function;
    }
    bool Ok() const { return !result.empty() && result[0] != '-'; }
    int Number() const { return std::stoi(result); }
    int Fd() const { return std::stoi(words.at(0)); }
    bool HasFlag(std::string_view flag) const
    {
        for (const std::string& word : words) {
            std::size_t start = 0;
            for (std::size_t bar; start <= word.size(); start = bar + 1) {
                bar = std::min(word.find('|', start), word.size());
                if (word.compare(start, bar - start, flag) == 0)
                    return true;
            }
        }
        return false;
    }
    bool OpensSource() const
    {
        if (Family() != "open" || paths.empty() || !HasFlag("O_RDONLY"))
            return false;
        std::string tail = paths[0].substr(paths[0].size() < 4 ? 0 : paths[0].size() - 4);
        std::transform(tail.begin(), tail.end(), tail.begin(),
                       [](char c) { return char(std::tolower(c)); });
        return tail == ".bmp";
    }
};

// A quoted path at text[at] (the opening quote); at is left after the closing one.
std::string ReadQuoted(const std::string& text, std::size_t& at)
{
    std::string path;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 3 < text.size() && text[at + 1] == 'x') {
            path += static_cast<char>(std::stoi(text.substr(at + 2, 2), nullptr, 16));
            at += 3;
        } else {
            path += text[at];
        }
    }
    if (at == text.size())
        throw std::runtime_error("unended path in the log: " + text);
    ++at;
    return path;
}

Call ParseCall(const std::string& line)
{
    Call call;
    const std::size_t threadStart = line.find(' ') + 1;
    const std::size_t functionStart = line.find(' ', threadStart) + 1;
    const std::size_t open = line.find('(', functionStart);
    if (threadStart == 0 || functionStart == 0 || open == std::string::npos)
        throw std::runtime_error("unreadable line in the log: " + line);
    call.sequence = std::stoull(line.substr(0, threadStart - 1));
    call.thread = line.substr(threadStart, functionStart - 1 - threadStart);
    call.function = line.substr(functionStart, open - functionStart);
    std::size_t at = open + 1;
    std::string word;
    std::string beforePath;  // the word since the last path
    while (at < line.size() && line[at] != ')') {
        if (line[at] == '"') {
            call.paths.push_back(ReadQuoted(line, at));
            call.pathDirectories.push_back(std::exchange(beforePath, {}));
        } else if (line.compare(at, 2, ", ") == 0) {
            if (!word.empty()) {
                beforePath = word;
                call.words.push_back(std::exchange(word, {}));
            }
            at += 2;
        } else {
            word += line[at++];
        }
    }
    if (!word.empty())
        call.words.push_back(word);
    if (line.compare(at, 4, ") = ") != 0)
        throw std::runtime_error("no result in the log: " + line);
    call.result = line.substr(at + 4);
    constexpr std::string_view kInjected = " (injected)";
    if (call.result.ends_with(kInjected)) {
        call.injected = true;
        call.result.resize(call.result.size() - kInjected.size());
    }
    return call;
}

std::vector<Call> ReadLog(const fs::path& log)
{
    std::vector<Call> calls;
    const auto bytes = ReadFile(log);
    for (const std::string& line : Lines(std::string(bytes.begin(), bytes.end())))
        calls.push_back(ParseCall(line));
    return calls;
}

// ---- The protocol read from the log ----

bool IsTemporaryName(const std::string& path)
{
    return ParseTemporaryName(fs::path(path).filename().string()).has_value();
}

// Where an output's data waited before it got its name, and how it got it.
enum class Saved { kUnnamed, kHidden };
enum class Named { kLink, kRename };

struct NamedOutput {
    Saved saved;
    Named named;
};

struct ProtocolReading {
    std::map<std::string, NamedOutput> outputs;  // every .jpg named, by path: its last naming
    std::vector<std::string> faults;             // what broke the order, in words
    int unnamedRefused = 0;                      // opens with O_TMPFILE that failed
    std::uint64_t lastName = 0;                  // the last naming of an output
    std::vector<std::uint64_t> names;            // the line of each naming of an output
    std::uint64_t lastSyncfsBegan = 0;           // the last line before the last successful syncfs
    std::uint64_t directorySync = 0;  // the last successful fsync of the output directory
    std::uint64_t done = 0;
};

// Follows each file the job writes from its creation (an unnamed file, or a hidden one) through
// its writes and syncs to the names it is given; a name that points at data not synced since
// its last write is a fault.
ProtocolReading ReadProtocol(const std::vector<Call>& calls, const std::string& outDir)
{
    struct Data {
        Saved saved;
        bool synced = false;
        std::uint64_t lastWrite = 0;  // the line of its last write
    };
    ProtocolReading reading;
    std::vector<Data> files;
    std::map<int, std::size_t> fileOfFd;
    std::map<std::string, std::size_t> fileOfName;
    std::map<int, std::string> directoryOfFd;

    const auto name = [&](const Call& call, std::optional<std::size_t> file, const std::string& to,
                          Named named) {
        if (!to.ends_with(".jpg")) {
            if (file)
                fileOfName[to] = *file;
            return;
        }
        reading.lastName = call.sequence;
        if (!file) {
            reading.faults.push_back(to + " named at " + std::to_string(call.sequence) +
                                     " from a file never written");
            return;
        }
        fileOfName[to] = *file;
        reading.names.push_back(call.sequence);
        if (!files[*file].synced)
            reading.faults.push_back(to + " named at " + std::to_string(call.sequence) +
                                     " before its data was synced");
        reading.outputs[to] = {files[*file].saved, named};
    };
    const auto lookUp = [](const auto& map, const auto& key) -> std::optional<std::size_t> {
        const auto found = map.find(key);
        return found == map.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    };
    // The i-th path of call as a path from where the job runs: a name relative to a directory's
    // descriptor is joined to the path that directory was opened by.
    const auto pathOf = [&](const Call& call, std::size_t i) {
        const std::string& path = call.paths.at(i);
        const std::string& directory = call.pathDirectories.at(i);
        if (path.starts_with("/") || directory.empty() || directory == "AT_FDCWD")
            return path;
        const auto opened = directoryOfFd.find(std::stoi(directory));
        return opened == directoryOfFd.end() ? path : opened->second + "/" + path;
    };

    for (const Call& call : calls) {
        const std::string family = call.Family();
        if (family == "open") {
            if (!call.Ok()) {
                reading.unnamedRefused += call.HasFlag("O_TMPFILE") ? 1 : 0;
                continue;
            }
            const int fd = call.Number();
            if (call.HasFlag("O_TMPFILE")) {
                files.push_back({Saved::kUnnamed});
                fileOfFd[fd] = files.size() - 1;
            } else if (call.HasFlag("O_CREAT") && IsTemporaryName(call.paths.at(0))) {
                files.push_back({Saved::kHidden});
                fileOfFd[fd] = fileOfName[pathOf(call, 0)] = files.size() - 1;
            } else if (call.HasFlag("O_DIRECTORY")) {
                directoryOfFd[fd] = pathOf(call, 0);
            }
        } else if (family == "write" || family == "writev") {
            if (const auto file = lookUp(fileOfFd, call.Fd())) {
                files[*file].synced = false;
                files[*file].lastWrite = call.sequence;
            }
        } else if (family == "fdatasync" || (family == "fsync" && call.words.at(1) == "file")) {
            if (const auto file = lookUp(fileOfFd, call.Fd()); file && call.Ok())
                files[*file].synced = true;
        } else if (family == "syncfs") {
            // The whole file system's data: the writes that returned before it began.
            const std::uint64_t began = std::stoull(call.words.at(1));
            const auto directory = directoryOfFd.find(call.Fd());
            if (directory == directoryOfFd.end() ||
                fs::path(directory->second).lexically_normal() !=
                    fs::path(outDir).lexically_normal())
                reading.faults.push_back("a syncfs at " + std::to_string(call.sequence) +
                                         " not through the output directory");
            if (call.Ok()) {
                for (Data& data : files)
                    data.synced = data.synced || data.lastWrite <= began;
                reading.lastSyncfsBegan = began;
            }
        } else if (family == "fsync") {
            const auto directory = directoryOfFd.find(call.Fd());
            if (call.Ok() && directory != directoryOfFd.end() &&
                fs::path(directory->second).lexically_normal() ==
                    fs::path(outDir).lexically_normal())
                reading.directorySync = call.sequence;
        } else if (family == "close") {
            fileOfFd.erase(call.Fd());
            directoryOfFd.erase(call.Fd());
        } else if (family == "link" && call.Ok()) {
            const std::string& from = call.paths.at(0);
            constexpr std::string_view kFdLink = "/proc/self/fd/";
            const auto file = from.empty() && call.HasFlag("AT_EMPTY_PATH")
                                  ? lookUp(fileOfFd, std::stoi(call.pathDirectories.at(0)))
                              : from.starts_with(kFdLink)
                                  ? lookUp(fileOfFd, std::stoi(from.substr(kFdLink.size())))
                                  : lookUp(fileOfName, pathOf(call, 0));
            name(call, file, pathOf(call, 1), Named::kLink);
        } else if (family == "rename" && call.Ok()) {
            const auto file = lookUp(fileOfName, pathOf(call, 0));
            fileOfName.erase(pathOf(call, 0));
            name(call, file, pathOf(call, 1), Named::kRename);
        } else if (family == "unlink" && call.Ok()) {
            fileOfName.erase(pathOf(call, 0));
        } else if (family == "puts" && call.paths.at(0) == "done") {
            reading.done = call.sequence;
        }
    }
    return reading;
}

// The opens that reach the output directory, or a file in it, through its path rather than
// through the directory's descriptor: every one after the job's first open of the directory.
std::vector<std::string> OpensThroughThePath(const std::vector<Call>& calls,
                                             const std::string& outDir)
{
    const fs::path dir = fs::path(outDir).lexically_normal();
    std::vector<std::string> opens;
    bool directoryOpened = false;
    for (const Call& call : calls) {
        if (call.Family() != "open" || call.paths.empty())
            continue;
        const std::string& base = call.pathDirectories.at(0);
        if (!call.paths[0].starts_with("/") && !base.empty() && base != "AT_FDCWD")
            continue;  // relative to a directory's descriptor
        const fs::path path = fs::path(call.paths[0]).lexically_normal();
        const bool inDir = path == dir || path.parent_path() == dir;
        if (!inDir)
            continue;
        if (path == dir && call.HasFlag("O_DIRECTORY") && !directoryOpened) {
            directoryOpened = true;
            continue;
        }
        opens.push_back(std::to_string(call.sequence) + " " + call.function + " " + call.paths[0]);
    }
    return opens;
}

// How the job linked in its unnamed outputs: "descriptor" (linkat of the file's own descriptor,
// AT_EMPTY_PATH), "proc" (its entry in /proc/self/fd), once for each way it took.
std::set<std::string> UnnamedLinkWays(const std::vector<Call>& calls)
{
    std::set<std::string> ways;
    for (const Call& call : calls) {
        if (call.Family() != "link" || !call.Ok() || call.paths.size() != 2 ||
            !call.paths[1].ends_with(".jpg"))
            continue;
        if (call.paths[0].empty() && call.HasFlag("AT_EMPTY_PATH"))
            ways.insert("descriptor");
        else if (call.paths[0].starts_with("/proc/self/fd/"))
            ways.insert("proc");
        else
            ways.insert("other: " + call.paths[0]);
    }
    return ways;
}

// The program's temporary files in dir.
std::vector<std::string> Temporaries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (IsTemporaryName(entry.path().string()))
            names.push_back(entry.path().string());
    return names;
}

// Each file of dir but the program's temporary files, by name, told by its size and a checksum
// of its bytes: enough to tell outputs apart, short enough to read in a failure.
std::map<std::string, std::string> Outputs(const fs::path& dir)
{
    constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
    constexpr std::uint64_t kFnvPrime = 1099511628211ull;
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (IsTemporaryName(entry.path().string()))
            continue;
        const test_support::Bytes bytes = ReadFile(entry.path());
        std::uint64_t hash = kFnvOffset;
        for (const std::uint8_t byte : bytes)
            hash = (hash ^ byte) * kFnvPrime;
        contents[entry.path().filename().string()] =
            std::to_string(bytes.size()) + " bytes #" + std::to_string(hash);
    }
    return contents;
}

// Whether the job syncs a group of unnamed files in dir with one syncfs of its file system
// (ext4, XFS, Btrfs, F2FS) rather than each file alone (tmpfs, FUSE, network file systems):
// by the program's rule for the kind of the file system.
bool WholeFileSystemSyncsIn(const fs::path& dir)
{
    struct statfs fileSystem{};
    return ::statfs(dir.c_str(), &fileSystem) == 0 &&
           GroupSyncWayOf(static_cast<long>(fileSystem.f_type)) == GroupSyncWay::kWholeFileSystem;
}

// ---- Runs ----

// Whether the tool has not ended yet (it is left to be waited for).
bool StillRuns(const RunningTool& tool)
{
    siginfo_t ended{};
    return ::waitid(P_PID, id_t(tool.Pid()), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid == 0;
}

struct RecordedRun {
    ToolRun run;
    std::vector<Call> calls;
};

// The tool under the library, logging into log, with the library's settings added.
Launch Recording(const fs::path& log, const std::vector<std::string>& settings = {})
{
    Launch launch;
    launch.environment = {std::string("LD_PRELOAD=") + QUILLMERE_FILE_CALLS,
                          "QUILLMERE_CALLS_LOG=" + log.string()};
    launch.environment.insert(launch.environment.end(), settings.begin(), settings.end());
    return launch;
}

const char* const kNoUnnamedFiles = "QUILLMERE_CALLS_NO_TMPFILE=1";

std::vector<std::string> Settings(bool hidden, const std::string& failures = {})
{
    std::vector<std::string> settings;
    if (hidden)
        settings.push_back(kNoUnnamedFiles);
    if (!failures.empty())
        settings.push_back("QUILLMERE_CALLS_FAIL=" + failures);
    return settings;
}

// The sources of most cases: this many small pictures.
constexpr int kFiles = 6;

class OutputProtocol : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(in);
        for (int i = 0; i < kFiles; ++i)
            WriteBmp(in / ("p" + std::to_string(i) + ".bmp"), 16 + i, 12, unsigned(i));
        sources = ScanBmpFiles(in.string()).sources.Paths();
    }

    RecordedRun Run(const std::vector<std::string>& args,
                    const std::vector<std::string>& settings = {})
    {
        fs::remove(log);
        RecordedRun recorded;
        recorded.run = RunTool(temp, args, Recording(log, settings));
        if (fs::exists(log))
            recorded.calls = ReadLog(log);
        return recorded;
    }

    // A fresh output directory of that name, holding what the tool makes of the sources.
    fs::path Converted(const std::string& name, const std::vector<std::string>& options = {})
    {
        const fs::path dir = temp / name;
        fs::create_directory(dir);
        std::vector<std::string> args = options;
        args.insert(args.end(), {in.string(), dir.string()});
        const ToolRun run = RunTool(temp, args);
        EXPECT_EQ(run.status, 0) << run.err;
        return dir;
    }

    std::string Output(std::size_t file, const fs::path& dir) const
    {
        return OutputFileName(sources[file], dir.string());
    }

    TempDir temp;
    const fs::path in = temp / "in";
    const fs::path log = temp / "calls.log";
    std::vector<std::string> sources;
};

// ---- The order of the protocol ----

struct ProtocolCase {
    bool hidden;    // unnamed files refused: the stream waits in memory and goes to a hidden file
    bool replaces;  // the outputs exist already
    const char* threads;
    bool groupSyncFails = false;  // every syncfs fails: each unnamed file is synced alone
    bool noSyncThread = false;    // the job's thread is the last the process may start
};

void PrintTo(const ProtocolCase& param, std::ostream* os)
{
    *os << (param.hidden ? "hidden files, " : "unnamed files, ")
        << (param.replaces ? "replacing, " : "new, ") << param.threads << " threads"
        << (param.groupSyncFails ? ", group sync failing" : "")
        << (param.noSyncThread ? ", no sync thread" : "");
}

class OutputProtocolOrder : public OutputProtocol,
                            public testing::WithParamInterface<ProtocolCase> {};

// Each way of saving, read from the log: every output's name is made after its data was synced
// (since its last write), the output directory is synced after the last name and before "done",
// and no temporary file stays. Unnamed files are synced in groups, by syncfs, where the output's
// file system takes that way; where syncfs fails, or elsewhere (a tmpfs), each alone, and the
// job says nothing of it. A job that may start no sync thread syncs each group itself, the same
// way, before it names the group's files. Every file goes into the directory the job opened:
// nothing is opened through its path again.
TEST_P(OutputProtocolOrder, EveryNamePointsAtSyncedDataAndTheDirectoryIsSyncedBeforeDone)
{
    REQUIRE_PRELOADING();
    const ProtocolCase& param = GetParam();
    const fs::path out = param.replaces ? Converted("out", {"--quality", "100"}) : temp / "out";
    fs::create_directories(out);
    // The job's worker is the first thread the process starts; with noSyncThread every later
    // one is refused.
    std::string failures = param.groupSyncFails ? "syncfs:1:EIO" : "";
    if (param.noSyncThread)
        failures += std::string(failures.empty() ? "" : ",") + "thread:2:EAGAIN";
    const RecordedRun recorded =
        Run({"--threads", param.threads, "--quality", "50", in.string(), out.string()},
            Settings(param.hidden, failures));
    ASSERT_EQ(recorded.run.status, 0) << recorded.run.err;
    EXPECT_EQ(recorded.run.err, "");

    const ProtocolReading reading = ReadProtocol(recorded.calls, out.string());
    EXPECT_EQ(reading.faults, std::vector<std::string>{});
    EXPECT_EQ(OpensThroughThePath(recorded.calls, out.string()), std::vector<std::string>{});
    EXPECT_EQ(param.noSyncThread,
              std::any_of(recorded.calls.begin(), recorded.calls.end(), [](const Call& call) {
                  return call.function == "pthread_create" && call.injected;
              }));
    // The way meant was the way taken, for every file.
    EXPECT_EQ(reading.unnamedRefused, param.hidden ? kFiles : 0);
    const Saved saved = param.hidden ? Saved::kHidden : Saved::kUnnamed;
    const Named named = param.hidden || param.replaces ? Named::kRename : Named::kLink;
    EXPECT_EQ(reading.outputs.size(), std::size_t{kFiles});
    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        const auto output = reading.outputs.find(Output(i, out));
        ASSERT_NE(output, reading.outputs.end());
        EXPECT_EQ(output->second.saved, saved);
        EXPECT_EQ(output->second.named, named);
    }
    const auto calls = [&](const char* function) {
        return std::count_if(recorded.calls.begin(), recorded.calls.end(),
                             [&](const Call& call) { return call.function == function; });
    };
    const bool wholeFileSystem = WholeFileSystemSyncsIn(out);
    SCOPED_TRACE(wholeFileSystem ? "a file system synced whole" : "a file system synced by file");
    const bool grouped = !param.hidden && !param.groupSyncFails && wholeFileSystem;
    EXPECT_EQ(calls("syncfs") > 0, !param.hidden && wholeFileSystem);
    EXPECT_EQ(calls("fdatasync"), grouped ? 0 : kFiles);
    const bool pool = std::string(param.threads) != "1";
    EXPECT_EQ(pool, std::any_of(recorded.calls.begin(), recorded.calls.end(), [](const Call& call) {
                  return call.OpensSource() && call.thread == kEncoderThread;
              }));
    // The names are durable before the job says it is done.
    EXPECT_GT(reading.directorySync, reading.lastName);
    EXPECT_GT(reading.done, reading.directorySync);
    EXPECT_EQ(Temporaries(out), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, OutputProtocolOrder,
    testing::Values(ProtocolCase{false, false, "1"}, ProtocolCase{false, true, "1"},
                    ProtocolCase{true, false, "1"}, ProtocolCase{true, true, "1"},
                    ProtocolCase{false, false, "4"}, ProtocolCase{false, true, "4"},
                    ProtocolCase{true, false, "4"}, ProtocolCase{true, true, "4"},
                    ProtocolCase{false, false, "1", true}, ProtocolCase{false, true, "4", true},
                    ProtocolCase{false, false, "1", false, true},
                    ProtocolCase{false, true, "1", false, true}),
    [](const testing::TestParamInfo<ProtocolCase>& info) {
        return std::string(info.param.hidden ? "HiddenFile" : "UnnamedFile") +
               (info.param.replaces ? "Replacing" : "New") + "Threads" + info.param.threads +
               (info.param.groupSyncFails ? "GroupSyncFailing" : "") +
               (info.param.noSyncThread ? "NoSyncThread" : "");
    });

// An unnamed file is linked in by its own descriptor where the system lets a process do that
// (the job asks it once, with a link of the directory that the system refuses with EPERM past
// its check of the descriptor), and through /proc/self/fd where it refuses the descriptor
// (ENOENT: before Linux 6.10, for a process that may not read and search everything). Either
// way every output gets its name, from data already synced.
TEST_F(OutputProtocol, UnnamedFilesAreLinkedTheWayTheSystemAllows)
{
    REQUIRE_PRELOADING();
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "links by descriptor refused" : "as the system is");
        const fs::path out = temp / (refused ? "refused" : "plain");
        fs::create_directory(out);
        const RecordedRun recorded =
            Run({in.string(), out.string()},
                Settings(false, refused ? "link-by-descriptor:1:ENOENT" : ""));
        ASSERT_EQ(recorded.run.status, 0) << recorded.run.err;
        EXPECT_EQ(recorded.run.err, "");
        const ProtocolReading reading = ReadProtocol(recorded.calls, out.string());
        EXPECT_EQ(reading.faults, std::vector<std::string>{});
        EXPECT_EQ(reading.outputs.size(), std::size_t{kFiles});
        // The system's answer to the job's question: its first link.
        const auto probe = std::find_if(recorded.calls.begin(), recorded.calls.end(),
                                        [](const Call& call) { return call.Family() == "link"; });
        ASSERT_NE(probe, recorded.calls.end());
        const bool byDescriptor = probe->result == "-EPERM";
        EXPECT_TRUE(!refused || !byDescriptor) << probe->result;
        EXPECT_EQ(UnnamedLinkWays(recorded.calls),
                  std::set<std::string>{byDescriptor ? "descriptor" : "proc"});
    }
}

// Many groups, each synced while the encoders write the files after it and the group before it
// is named: under a limit of 64 open files a group holds a few outputs, so a job of 60 files
// syncs in many groups (by syncfs where the file system takes that way, else by file). Every
// name still points at data that a sync begun after its last write made durable.
TEST_F(OutputProtocol, ManyGroupsEachNameOnlyDataSyncedSinceItsLastWrite)
{
    REQUIRE_PRELOADING();
    constexpr int kManyFiles = 60;
    const fs::path many = temp / "many";
    fs::create_directory(many);
    for (int i = 0; i < kManyFiles; ++i)
        WriteBmp(many / ("m" + std::to_string(i) + ".bmp"), 16, 12, unsigned(i));
    const fs::path out = temp / "many-out";
    fs::create_directory(out);
    Launch launch = Recording(log, Settings(false));
    launch.openFilesLimit = 64;
    const ToolRun run = RunTool(temp, {"--threads", "4", many.string(), out.string()}, launch);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Call> calls = ReadLog(log);

    const ProtocolReading reading = ReadProtocol(calls, out.string());
    EXPECT_EQ(reading.faults, std::vector<std::string>{});
    EXPECT_EQ(reading.outputs.size(), std::size_t{kManyFiles});
    const auto count = [&](const char* function) {
        return std::count_if(calls.begin(), calls.end(),
                             [&](const Call& call) { return call.function == function; });
    };
    if (WholeFileSystemSyncsIn(out)) {
        EXPECT_GE(count("syncfs"), kManyFiles / 8);
        // A syncfs also makes the names made before it began durable, and each group's sync
        // begins once the group two before it is named: only the names of the last two groups
        // wait for the directory's sync.
        const std::size_t largestGroup = JobGroupFiles(
            0, launch.openFilesLimit, kGroupsAtOnceBesideASync, GroupGrowth::kBehindASync);
        EXPECT_LE(std::count_if(reading.names.begin(), reading.names.end(),
                                [&](std::uint64_t line) { return line > reading.lastSyncfsBegan; }),
                  2 * largestGroup);
    } else {
        EXPECT_EQ(count("fdatasync"), kManyFiles);
    }
    EXPECT_GT(reading.directorySync, reading.lastName);
}

// A stream saved through a hidden file over an output of mode 0600: the hidden file, from its
// creation on, is no more open than the output it replaces (the job is held at its first
// write), and the new output keeps 0600.
TEST_F(OutputProtocol, AHiddenFileIsNoMoreOpenThanTheOutputItReplaces)
{
    REQUIRE_PRELOADING();
    const fs::path out = Converted("out");
    for (const auto& entry : fs::directory_iterator(out))
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
    test_support::HeldCall held(temp / "held");
    fs::remove(log);
    RunningTool tool(
        temp, {"--threads", "1", "--quality", "50", in.string(), out.string()},
        Recording(log, {kNoUnnamedFiles, "QUILLMERE_CALLS_HOLD=" + held.Setting("write", 1)}));
    const bool wasHeld = held.Held([&] { return StillRuns(tool); });
    std::vector<std::string> opener;
    for (const std::string& hidden : wasHeld ? Temporaries(out) : std::vector<std::string>{}) {
        const fs::perms mode = fs::status(hidden).permissions();
        if ((mode & ~(fs::perms::owner_read | fs::perms::owner_write)) != fs::perms::none)
            opener.push_back(hidden);
    }
    const std::size_t hiddenWhileHeld = wasHeld ? Temporaries(out).size() : 0;
    held.Release();
    const ToolRun run = tool.Finish();
    ASSERT_TRUE(wasHeld) << "the job never wrote: " << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(hiddenWhileHeld, 1u);
    EXPECT_EQ(opener, std::vector<std::string>{}) << "more open than the output it replaces";
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
}

// ---- Injected failures ----

constexpr std::size_t kAfterTheLast = kFiles;

struct FailureCase {
    const char* name;
    const char* failures;  // QUILLMERE_CALLS_FAIL
    bool hidden;
    std::size_t failsAt;  // the file the job fails on with one thread; kAfterTheLast: after all
    int error;
    bool leavesTemporary;  // and names it
};

// Each save of these replaces an old output: the first link of an unnamed file fails with
// EEXIST, the second links it under a hidden name, a rename puts that over the output. The
// job's first linkat of all asks whether an unnamed file can be linked by its descriptor (a
// directory's, refused), so the second file's links are the fourth and fifth.
const FailureCase kFailureCases[] = {
    {"DataSyncFailsFromTheThirdFile", "syncfs:1:EIO,fdatasync:3:EIO", false, 2, EIO, false},
    {"DataSyncOfAHeldStreamFailsFromTheThirdFile", "fdatasync:3:EIO", true, 2, EIO, false},
    {"DirectorySyncFails", "fsync-dir:1:EIO", false, kAfterTheLast, EIO, false},
    {"DirectorySyncFailsAfterHeldStreams", "fsync-dir:1:EIO", true, kAfterTheLast, EIO, false},
    {"LinkOfTheSecondUnnamedFileFails", "linkat:4:EIO", false, 1, EIO, false},
    {"LinkUnderAHiddenNameFails", "linkat:5:EIO", false, 1, EIO, false},
    {"RenameOverTheSecondOutputFails", "rename:2:EIO", false, 1, EIO, false},
    {"RenameOfTheSecondHeldStreamFails", "rename:2:EIO", true, 1, EIO, false},
    {"RenameAndRemovalFail", "rename:2:EIO,unlink:1:EIO", false, 1, EIO, true},
    {"RenameAndRemovalOfAHeldStreamFail", "rename:2:EIO,unlink:1:EIO", true, 1, EIO, true},
};

void PrintTo(const FailureCase& failure, std::ostream* os)
{
    *os << failure.name;
}

class InjectedFailure : public OutputProtocol,
                        public testing::WithParamInterface<std::tuple<FailureCase, int>> {};

// Over old outputs (quality 100) a job at quality 50 fails: it ends with status 1 and names the
// system's reason; the files before the failing one have their new outputs, the failing one and
// those after it keep their old bytes, and a temporary file that stays is named. A fault-free
// job afterwards converts everything and leaves no temporary file, even one a failure left.
TEST_P(InjectedFailure, EndsTheJobKeepingTheOldOutputs)
{
    REQUIRE_PRELOADING();
    const auto& [failure, threadCount] = GetParam();
    const std::string threads = std::to_string(threadCount);
    const fs::path old = Converted("old", {"--quality", "100"});
    const fs::path fresh = Converted("fresh", {"--quality", "50"});
    const fs::path out = temp / "out";
    fs::copy(old, out);
    const std::vector<std::string> args = {"--threads", threads,     "--quality",
                                           "50",        in.string(), out.string()};
    const RecordedRun recorded = Run(args, Settings(failure.hidden, failure.failures));
    EXPECT_EQ(recorded.run.status, 1) << recorded.run.err;
    EXPECT_TRUE(std::any_of(recorded.calls.begin(), recorded.calls.end(), [](const Call& call) {
        return call.injected && call.result != "-EOPNOTSUPP";
    })) << "no failure was injected";

    // The failure, of a source or, after the last, of the job, then any temporary file that
    // stays besides the one the failure names.
    const std::vector<std::string> lines = Lines(recorded.run.err);
    ASSERT_GE(lines.size(), 1u) << recorded.run.err;
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].starts_with("temporary left: ")) << lines[i];
    EXPECT_NE(lines[0].find(std::strerror(failure.error)), std::string::npos) << lines[0];
    std::size_t failed = kAfterTheLast;
    if (!lines[0].starts_with("job failed: ")) {
        ASSERT_TRUE(lines[0].starts_with("failed: ")) << lines[0];
        const std::string source = lines[0].substr(8, lines[0].find(": ", 8) - 8);
        failed = std::find(sources.begin(), sources.end(), source) - sources.begin();
        ASSERT_LT(failed, sources.size()) << lines[0];
    }
    EXPECT_EQ(failed, failure.failsAt) << lines[0];

    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        EXPECT_TRUE(ReadFile(Output(i, out)) == ReadFile(Output(i, i < failed ? fresh : old)))
            << (i < failed ? "not the new output" : "not the old output");
    }
    // The failed file's first try left one, and the try again alone the one that failed.
    const std::vector<std::string> left = Temporaries(out);
    if (failure.leavesTemporary)
        EXPECT_EQ(left.size(), 2u);
    else
        EXPECT_EQ(left.size(), 0u);
    for (const std::string& temporary : left)
        EXPECT_TRUE(recorded.run.err.find("\"" + temporary + "\"") != std::string::npos ||
                    recorded.run.err.find("temporary left: " + temporary + ": ") !=
                        std::string::npos)
            << temporary << " is left and not named";

    const ToolRun again = RunTool(temp, args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Outputs(out), Outputs(fresh));
    EXPECT_EQ(Temporaries(out), std::vector<std::string>{})
        << "a fault-free job leaves an old temporary file";
}

INSTANTIATE_TEST_SUITE_P(Cases, InjectedFailure,
                         testing::Combine(testing::ValuesIn(kFailureCases), testing::Values(1, 4)),
                         [](const testing::TestParamInfo<std::tuple<FailureCase, int>>& info) {
                             return std::string(std::get<0>(info.param).name) + "Threads" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A file system that offers no sync at all (EINVAL, or ENOSYS from one that never heard of it)
// keeps the outputs as it keeps them: the job converts everything and says once, for the job,
// that its outputs are not durable.
TEST_F(OutputProtocol, FileSystemWithoutSyncsConvertsAndSaysSoOnce)
{
    REQUIRE_PRELOADING();
    const fs::path fresh = Converted("fresh");
    for (const int error : {EINVAL, ENOSYS}) {
        for (const bool hidden : {false, true}) {
            const std::string name = strerrorname_np(error);
            SCOPED_TRACE(name + (hidden ? ", hidden files" : ", unnamed files"));
            const fs::path out = temp / (name + (hidden ? "-hidden" : "-unnamed"));
            fs::create_directory(out);
            const RecordedRun recorded =
                Run({in.string(), out.string()},
                    Settings(hidden,
                             "syncfs:1:" + name + ",fdatasync:1:" + name + ",fsync-dir:1:" + name));
            EXPECT_EQ(recorded.run.status, 0) << recorded.run.err;
            EXPECT_EQ(recorded.run.err,
                      "not durable: " + out.string() + ": " + std::strerror(error) + "\n");
            EXPECT_EQ(Outputs(out), Outputs(fresh));
            EXPECT_TRUE(std::any_of(
                recorded.calls.begin(), recorded.calls.end(),
                [](const Call& call) { return call.function == "fsync" && call.injected; }))
                << "the directory's sync was not refused";
        }
    }
}

// A file system that refuses to sync the outputs' data (EINVAL from syncfs and fdatasync)
// while its directory's sync works: the job converts everything and says, once, that the
// outputs are not durable.
TEST_F(OutputProtocol, RefusedDataSyncsAreToldWhenTheDirectorySyncWorks)
{
    REQUIRE_PRELOADING();
    const fs::path fresh = Converted("fresh");
    for (const bool hidden : {false, true}) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(hidden ? "hidden files, " : "unnamed files, ") + threads +
                         " threads");
            const fs::path out = temp / (std::string(hidden ? "hidden-" : "unnamed-") + threads);
            fs::create_directory(out);
            const RecordedRun recorded =
                Run({"--threads", threads, in.string(), out.string()},
                    Settings(hidden, "syncfs:1:EINVAL,fdatasync:1:EINVAL"));
            EXPECT_EQ(recorded.run.status, 0) << recorded.run.err;
            EXPECT_EQ(recorded.run.err,
                      "not durable: " + out.string() + ": " + std::strerror(EINVAL) + "\n");
            EXPECT_EQ(Outputs(out), Outputs(fresh));
            const ProtocolReading reading = ReadProtocol(recorded.calls, out.string());
            EXPECT_GT(reading.directorySync, reading.lastName) << "the directory was not synced";
        }
    }
}

// ---- The output folder moved or replaced during a job ----

struct SwapCase {
    bool hidden;  // unnamed files refused: the streams wait in memory and go to hidden files
    bool link;    // the path is given to a link to another folder, not to a new folder
    const char* threads;
};

void PrintTo(const SwapCase& param, std::ostream* os)
{
    *os << (param.hidden ? "hidden files, " : "unnamed files, ")
        << (param.link ? "replaced by a link, " : "moved, ") << param.threads << " threads";
}

class OutputFolderSwapped : public OutputProtocol, public testing::WithParamInterface<SwapCase> {};

// The job is held at the read of its fourth source while its output folder is moved away and
// the folder's path given to a new folder, or to a link to another folder. The job goes on into
// the folder it opened at its start: every output there, as a job left alone makes them,
// nothing in the path's new holder, no temporary file anywhere, and nothing to say.
TEST_P(OutputFolderSwapped, OutputsKeepGoingIntoTheFolderTheJobOpened)
{
    REQUIRE_PRELOADING();
    const SwapCase& param = GetParam();
    const fs::path fresh = Converted("fresh");
    const fs::path out = temp / "out";
    const fs::path moved = temp / "moved";
    const fs::path holder = param.link ? temp / "other" : out;  // what the path leads to later
    fs::create_directory(out);
    test_support::HeldCall held(temp / "held");
    std::vector<std::string> settings = Settings(param.hidden);
    settings.push_back("QUILLMERE_CALLS_HOLD=" + held.Setting("open-source", 4));
    fs::remove(log);
    RunningTool tool(temp, {"--threads", param.threads, in.string(), out.string()},
                     Recording(log, settings));
    const bool wasHeld = held.Held([&] { return StillRuns(tool); });
    if (wasHeld) {
        fs::rename(out, moved);
        fs::create_directory(holder);
        if (param.link)
            fs::create_directory_symlink(holder, out);
    }
    held.Release();
    const ToolRun run = tool.Finish();
    ASSERT_TRUE(wasHeld) << "the job never read its fourth source: " << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Outputs(moved), Outputs(fresh));
    EXPECT_EQ(Temporaries(moved), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(holder)) << holder << " received files";
}

INSTANTIATE_TEST_SUITE_P(Ways, OutputFolderSwapped,
                         testing::Values(SwapCase{false, false, "1"}, SwapCase{false, true, "1"},
                                         SwapCase{true, false, "1"}, SwapCase{true, true, "1"},
                                         SwapCase{false, false, "4"}, SwapCase{false, true, "4"},
                                         SwapCase{true, false, "4"}, SwapCase{true, true, "4"}),
                         [](const testing::TestParamInfo<SwapCase>& info) {
                             return std::string(info.param.hidden ? "HiddenFiles"
                                                                  : "UnnamedFiles") +
                                    (info.param.link ? "ReplacedByALink" : "Moved") + "Threads" +
                                    info.param.threads;
                         });

// ---- The walk on file systems that do not give the type of an entry ----

// Where a listing says nothing of an entry's type, the walk finds it out without following a
// link: a real subdirectory is walked, a link to a directory outside and one back up the tree
// are told as not followed, exactly as where the listing gives the types.
TEST_F(OutputProtocol, EntriesOfUnknownTypeAreWalkedAsTheirTypesSay)
{
    REQUIRE_PRELOADING();
    fs::create_directory(in / "sub");
    WriteBmp(in / "sub" / "s0.bmp", 8, 8, 7);
    WriteBmp(in / "sub" / "s1.bmp", 9, 8, 8);
    fs::create_directory(temp / "elsewhere");
    WriteBmp(temp / "elsewhere" / "x.bmp", 8, 8);
    fs::create_directory_symlink(temp / "elsewhere", in / "pictures");
    fs::create_directory_symlink(in, in / "sub" / "up");

    struct Walked {
        ToolRun run;
        std::vector<std::string> opened;  // the sources read
        std::set<std::string> types;      // the entry types the listings gave
        std::set<std::string> outputs;
    };
    const auto walk = [&](const std::string& name, std::vector<std::string> settings) {
        const fs::path out = temp / name;
        fs::create_directory(out);
        const RecordedRun recorded = Run({in.string(), out.string()}, settings);
        Walked walked{recorded.run, {}, {}, {}};
        for (const Call& call : recorded.calls) {
            if (call.OpensSource())
                walked.opened.push_back(call.paths[0]);
            if (call.Family() == "readdir" && call.result.starts_with("\""))
                walked.types.insert(call.result.substr(call.result.rfind(' ') + 1));
        }
        std::sort(walked.opened.begin(), walked.opened.end());
        for (const auto& entry : fs::directory_iterator(out))
            walked.outputs.insert(entry.path().filename().string());
        return walked;
    };
    const Walked typed = walk("typed", {});
    const Walked untyped = walk("untyped", {"QUILLMERE_CALLS_DT_UNKNOWN=1"});

    EXPECT_EQ(typed.run.status, 0) << typed.run.err;
    EXPECT_TRUE(typed.types.count("DT_LNK") && typed.types.count("DT_DIR"));
    EXPECT_EQ(untyped.types, std::set<std::string>{"DT_UNKNOWN"});
    EXPECT_EQ(typed.opened.size(), std::size_t{kFiles + 2});
    const auto notFollowed = [](const fs::path& link) {
        return "not followed: " + link.string() + ": link to a directory";
    };
    std::vector<std::string> told = Lines(typed.run.err);
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::string>{notFollowed(in / "pictures"),
                                              notFollowed(in / "sub" / "up")}));

    EXPECT_EQ(untyped.run.status, typed.run.status);
    EXPECT_EQ(untyped.opened, typed.opened);
    EXPECT_EQ(untyped.run.err, typed.run.err);
    EXPECT_EQ(untyped.outputs, typed.outputs);
}

// ---- A passing lack of descriptors in the pool ----

// One source that cannot be opened once, for want of descriptors, while the pool works ahead:
// the job ends as the one-thread job does, and the pool goes on converting after it.
TEST_F(OutputProtocol, PassingLackOfDescriptorsInThePoolLeavesTheJobAsOneThreadWouldAndKeepsThePool)
{
    REQUIRE_PRELOADING();
    constexpr int kPictures = 1000;
    constexpr int kDistinct = 8;       // the pictures repeat, so one thread converts each kind once
    constexpr int kFailingOpen = 300;  // far enough into the job that an encoder makes it
    fs::remove_all(in);
    fs::create_directory(in);
    const fs::path kinds = temp / "kinds";
    fs::create_directory(kinds);
    for (int kind = 0; kind < kDistinct; ++kind)
        WriteBmp(kinds / ("k" + std::to_string(kind) + ".bmp"), 4 + kind, 4, unsigned(kind));
    for (int i = 0; i < kPictures; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d.bmp", i);
        fs::copy_file(kinds / ("k" + std::to_string(i % kDistinct) + ".bmp"), in / name);
    }
    const fs::path reference = temp / "reference";
    fs::create_directory(reference);
    ASSERT_EQ(RunTool(temp, {"--threads", "1", kinds.string(), reference.string()}).status, 0);

    const fs::path out = temp / "out";
    fs::create_directory(out);
    const std::string failure = "open-source:" + std::to_string(kFailingOpen) + ":EMFILE:once";
    const RecordedRun recorded =
        Run({"--threads", "4", in.string(), out.string()}, {"QUILLMERE_CALLS_FAIL=" + failure});
    EXPECT_EQ(recorded.run.status, 0) << recorded.run.err;
    EXPECT_EQ(recorded.run.err, "");
    for (int i = 0; i < kPictures; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d.jpg", i);
        ASSERT_TRUE(ReadFile(out / name) ==
                    ReadFile(reference / ("k" + std::to_string(i % kDistinct) + ".jpg")))
            << name << " differs from the one-thread output";
    }

    const auto failed =
        std::find_if(recorded.calls.begin(), recorded.calls.end(),
                     [](const Call& call) { return call.OpensSource() && call.injected; });
    ASSERT_NE(failed, recorded.calls.end()) << "no open failed";
    ASSERT_EQ(failed->thread, kEncoderThread) << "the failing open was not the pool's";
    // Encoders already at work read on for a while in any case; the last source of the list
    // tells whether the pool still converts at the end of the job.
    const std::string last = ScanBmpFiles(in.string()).sources.Paths().back();
    const auto lastRead =
        std::find_if(recorded.calls.rbegin(), recorded.calls.rend(), [&](const Call& call) {
            return call.OpensSource() && call.Ok() && call.paths[0] == last;
        });
    ASSERT_NE(lastRead, recorded.calls.rend());
    EXPECT_EQ(lastRead->thread, kEncoderThread)
        << "after the failure the job went on without the pool";
}

// ---- The end signal while a held stream is saved ----

// Streams saved through hidden files: the job is held at a hidden file's first write, or at
// its sync after the last write, and SIGTERM comes while the hidden file exists and the call is
// still held. The job ends at once and leaves neither the hidden file nor a partial output.
TEST_F(OutputProtocol, EndSignalWhileAHeldStreamIsSavedLeavesNoTemporaryFile)
{
    REQUIRE_PRELOADING();
    const struct {
        const char* kind;  // the call held: the first of its kind
        const char* threads;
    } cases[] = {{"write", "1"}, {"fdatasync", "1"}, {"write", "4"}, {"fdatasync", "4"}};
    for (const auto& c : cases) {
        const std::string name = std::string(c.kind) + "-" + c.threads;
        SCOPED_TRACE(name);
        const fs::path out = temp / ("out-" + name);
        fs::create_directory(out);
        fs::remove(log);
        test_support::HeldCall held(temp / ("held-" + name));
        RunningTool tool(
            temp, {"--threads", c.threads, in.string(), out.string()},
            Recording(log, {kNoUnnamedFiles, "QUILLMERE_CALLS_HOLD=" + held.Setting(c.kind, 1)}));
        const bool wasHeld = held.Held([&] { return StillRuns(tool); });
        const std::vector<std::string> hiddenWhileHeld =
            wasHeld ? Temporaries(out) : std::vector<std::string>{};
        if (wasHeld) {
            EXPECT_EQ(::kill(tool.Pid(), SIGTERM), 0);
        }
        // The call stays held: the signal alone ends the job (a few minutes at most, against a
        // test that would hang).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (StillRuns(tool) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool endedWhileHeld = !StillRuns(tool);
        held.Release();
        const ToolRun run = tool.Finish();
        ASSERT_TRUE(wasHeld) << "the job never reached the call: " << run.err;
        EXPECT_FALSE(hiddenWhileHeld.empty()) << "no hidden file while its stream was saved";
        EXPECT_TRUE(endedWhileHeld) << "the job did not end on the signal";
        EXPECT_EQ(run.status, kTerminated) << run.err;
        ExpectOnlyCompleteOutputs(out);
        EXPECT_EQ(Temporaries(out), std::vector<std::string>{});
    }
}

}  // namespace
