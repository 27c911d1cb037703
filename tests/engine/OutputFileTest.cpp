// Output files are replaced whole or not at all: contents, mode, refusals, a full disk, and
// the application's end while a file is being written.
#include "OutputFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <thread>

#include "Errors.h"
#include "graphics/EncoderTestSupport.h"

using namespace encoder_test;

namespace {

void Publish(const std::string& path, const std::vector<Bytes>& pieces)
{
    std::vector<ByteRange> ranges(pieces.begin(), pieces.end());
    PublishOutputFile(path, ranges);
}

std::string FailureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EFCreateError& e) {
        return e.what();
    }
    return "";
}

std::string CreateMessage(const std::string& path, int error)
{
    return "Cannot create file \"" + path + "\". " + std::strerror(error);
}

TEST(OutputFile, PublishedFileHoldsThePiecesInOrderWithAnOrdinaryMode)
{
    TempDir dir;
    const std::string output = dir / "out.jpg";
    Bytes large(3 * 4096 + 17);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<std::uint8_t>(i * 7);
    const std::vector<Bytes> pieces = {ToBytes("ab"), {}, ToBytes("cde"), large};

    const mode_t previous = ::umask(027);
    Publish(output, pieces);
    ::umask(previous);

    Bytes expected = ToBytes("abcde");
    expected.insert(expected.end(), large.begin(), large.end());
    EXPECT_EQ(ReadFile(output), expected);
    struct stat status {};
    ASSERT_EQ(::stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"out.jpg"});

    Publish(output, {});
    EXPECT_TRUE(ReadFile(output).empty());
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"out.jpg"});
}

TEST(OutputFile, PendingFileAppearsOnlyWhenPublishedAndGoesWhenDropped)
{
    const Bytes bytes = ToBytes("new stream");
    const ByteRange range(bytes);
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
        TempDir dir;
        const std::string output = dir / "out.jpg";
        if (replacing)
            WriteFile(output, ToBytes("old"));
        const std::set<std::string> before = dir.Entries();
        {
            PendingOutputFile dropped(output, std::span(&range, 1));
            // New files and replacements alike wait unnamed: nothing can stay behind them.
            EXPECT_EQ(dir.Entries(), before);
        }
        EXPECT_EQ(dir.Entries(), before);

        PendingOutputFile pending(output, std::span(&range, 1));
        EXPECT_EQ(std::filesystem::exists(output), replacing);
        pending.Publish();
        EXPECT_EQ(ReadFile(output), bytes);
        EXPECT_EQ(dir.Entries(), std::set<std::string>{"out.jpg"});
        EXPECT_THROW(pending.Publish(), EFCreateError);
    }
}

TEST(OutputFile, NewFileReplacesOneThatAppearedWhileItWasPending)
{
    TempDir dir;
    const std::string output = dir / "out.jpg";
    const Bytes bytes = ToBytes("new stream");
    const ByteRange range(bytes);
    PendingOutputFile pending(output, std::span(&range, 1));
    WriteFile(output, ToBytes("someone else's"));
    pending.Publish();
    EXPECT_EQ(ReadFile(output), bytes);
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"out.jpg"});
}

TEST(OutputFile, RelativeAndRootlessPathsUseTheirDirectory)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    CheckOutputWritable("plain.jpg");
    Publish("plain.jpg", {ToBytes("1")});
    Publish("sub//double.jpg", {ToBytes("2")});
    std::filesystem::current_path(previous);
    EXPECT_EQ(ReadFile(dir / "plain.jpg"), ToBytes("1"));
    EXPECT_EQ(ReadFile(dir / "sub/double.jpg"), ToBytes("2"));
    EXPECT_EQ(dir.Entries(), (std::set<std::string>{"plain.jpg", "sub"}));
}

TEST(OutputFile, PathsThatCannotBeCreatedAreRefused)
{
    TempDir dir;
    WriteFile(dir / "file", ToBytes("x"));
    std::filesystem::create_directory(dir / "directory.jpg");
    struct Case {
        const char* name;
        std::string path;
        int error;
    };
    for (const Case& c : {Case{"missing directory", dir / "missing/out.jpg", ENOENT},
                          Case{"output is a directory", dir / "directory.jpg", EISDIR},
                          Case{"directory is a file", dir / "file/out.jpg", ENOTDIR}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FailureOf([&] { CheckOutputWritable(c.path); }), CreateMessage(c.path, c.error));
        EXPECT_EQ(FailureOf([&] { Publish(c.path, {ToBytes("new")}); }).empty(), false);
    }
    EXPECT_EQ(dir.Entries(), (std::set<std::string>{"directory.jpg", "file"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "directory.jpg"));
}

// What creating or emptying the file would meet, found by opening it for writing (without
// emptying it) or creating a file beside it.
int OpenForWritingError(const std::string& path, const std::string& sibling)
{
    const bool exists = ::access(path.c_str(), F_OK) == 0;
    const int fd = exists ? ::open(path.c_str(), O_WRONLY) : ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0)
        return errno;
    ::close(fd);
    if (!exists)
        ::unlink(sibling.c_str());
    return 0;
}

// Permission bits stop everyone but root; as root the same checks run again as nobody.
TEST(OutputFile, AnOutputThatMayNotBeWrittenIsRefusedAsCreatingItWouldBe)
{
    TempDir dir;
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::all);
    const std::string readOnlyFile = dir / "read-only.jpg";
    WriteFile(readOnlyFile, ToBytes("old"));
    ::chmod(readOnlyFile.c_str(), 0444);
    const std::string lockedDir = dir / "locked";
    std::filesystem::create_directory(lockedDir);
    ::chmod(lockedDir.c_str(), 0555);
    const std::string inLockedDir = lockedDir + "/out.jpg";

    auto checkAll = [&]() -> std::string {
        std::string problems;
        for (const std::string& path : {readOnlyFile, inLockedDir}) {
            const int error = OpenForWritingError(path, std::filesystem::path(path).parent_path() / "probe");
            const std::string expected = error == 0 ? "" : CreateMessage(path, error);
            const std::string actual = FailureOf([&] {
                CheckOutputWritable(path);
                Publish(path, {ToBytes("new")});
            });
            if (actual != expected)
                problems += path + ": got \"" + actual + "\", expected \"" + expected + "\"\n";
        }
        return problems;
    };

    EXPECT_EQ(checkAll(), "");
    if (::geteuid() == 0) {
        // Root has just replaced both; start again from the read-only file and the empty directory.
        std::filesystem::remove(inLockedDir);
        WriteFile(readOnlyFile, ToBytes("old"));
        ::chmod(readOnlyFile.c_str(), 0444);
        EXPECT_EQ(RunInChild([&]() -> std::string {
                      const passwd* nobody = ::getpwnam("nobody");
                      if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                          return "cannot become nobody";
                      return checkAll();
                  }),
                  "");
        EXPECT_EQ(ReadFile(readOnlyFile), ToBytes("old"));
    }
    EXPECT_EQ(dir.Entries(), (std::set<std::string>{"locked", "read-only.jpg"}));
}

bool WritesInto(const TempDir& dir);

TEST(OutputFile, AFullDiskIsReportedAndLeavesNoFile)
{
    TempDir dir;
    const std::string fresh = dir / "fresh.jpg";
    const std::string existing = dir / "existing.jpg";
    WriteFile(existing, ToBytes("old"));
    const Bytes tooMuch(64 * 1024, 0x55);

    const std::string answer = RunInChild([&]() -> std::string {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{10000, 10000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return "setrlimit failed";
        std::string problems;
        for (const std::string& path : {fresh, existing}) {
            const std::string message = FailureOf([&] { Publish(path, {tooMuch}); });
            const std::string expected = "Cannot write file \"" + path + "\". " + std::strerror(EFBIG);
            if (message != expected)
                problems += "got \"" + message + "\", expected \"" + expected + "\"\n";
        }
        // A file that was never named holds its space for as long as it stays open.
        if (WritesInto(dir))
            problems += "a failed file is still open\n";
        return problems;
    });
    EXPECT_EQ(answer, "");
    EXPECT_EQ(ReadFile(existing), ToBytes("old"));
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"existing.jpg"});
}

// Whether any entry of the directory is a temporary file of ours.
bool HasTemporary(const TempDir& dir)
{
    for (const std::string& name : dir.Entries())
        if (name.starts_with(".quillmere-"))
            return true;
    return false;
}

// Whether this process has a file open in the directory: a named temporary file, or an unnamed
// one.
bool WritesInto(const TempDir& dir)
{
    return !FilesHeldOpenIn(dir.Path()).empty();
}

// In a directory that only grows (append-only), an existing output can be neither replaced nor
// the hidden file beside it removed: the failure names both.
TEST(OutputFile, ATemporaryFileThatCannotBeRemovedIsNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a directory append-only";
    TempDir dir;
    const std::string output = dir / "out.jpg";
    WriteFile(output, ToBytes("old"));
    const auto appendOnly = [&](bool on) {
        return std::system(((on ? "chattr +a '" : "chattr -a '") + dir.Path().string() + "' 2>/dev/null").c_str()) == 0;
    };
    if (!appendOnly(true))
        GTEST_SKIP() << "the file system of " << dir.Path() << " has no append-only directories";
    const std::string message = FailureOf([&] { Publish(output, {ToBytes("new")}); });
    const std::set<std::string> entries = dir.Entries();
    appendOnly(false);

    ASSERT_EQ(entries.size(), 2u);
    const std::string temporary = dir / *entries.begin();  // ".quillmere-..." sorts first
    EXPECT_TRUE(entries.begin()->starts_with(".quillmere-"));
    EXPECT_EQ(message, CreateMessage(output, EPERM) + "; the temporary file \"" + temporary +
                           "\" cannot be removed. " + std::strerror(EPERM));
    EXPECT_EQ(ReadFile(output), ToBytes("old"));
}

// Whether the thread waits in a futex, which is where a thread blocked on a mutex waits.
bool WaitsInFutex(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    in >> number;
    return in && number == SYS_futex;
}

// Waits until every thread waits in a futex; false if that does not happen within a minute.
bool AllWaitInFutex(std::initializer_list<const std::atomic<pid_t>*> tids)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        for (const auto* tid : tids)
            all = all && *tid != 0 && WaitsInFutex(*tid);
        if (all)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// In a child process, as the application would at its end: a worker is writing a large file;
// the main thread abandons the pending outputs as soon as the temporary file shows. The
// temporary file goes at once, the worker's rename never happens, and a save started later
// never creates anything: both end up waiting for good.
// A fresh output and one that replaces an existing file are both written into unnamed files and
// named only when published: neither may leave a file behind once the outputs are abandoned.
TEST(OutputFile, AbandonedOutputsLeaveNoFile)
{
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
        TempDir dir;
        const std::string output = dir / "out.jpg";
        const std::string later = dir / "later.jpg";
        if (replacing)
            WriteFile(output, ToBytes("old"));
        const std::set<std::string> before = dir.Entries();
        const std::string answer = RunInChild([&]() -> std::string {
            // Static: the threads are left running when the child ends.
            static const Bytes large(256 * 1024 * 1024, 0xAA);
            static std::atomic<bool> returned = false;
            static std::atomic<pid_t> workerTid = 0;
            static std::atomic<pid_t> laterTid = 0;
            std::thread([&] {
                workerTid = ::gettid();
                try {
                    Publish(output, {large});
                } catch (...) {
                }
                returned = true;
            }).detach();
            while (!WritesInto(dir) && !returned)
                std::this_thread::yield();
            AbandonPendingOutputs();
            AbandonPendingOutputs();  // a second call does nothing
            if (returned)
                return "the worker finished before it could be stopped";
            if (HasTemporary(dir))
                return "the temporary file was not removed";

            std::thread([&] {
                laterTid = ::gettid();
                try {
                    Publish(later, {ToBytes("x")});
                } catch (...) {
                }
                returned = true;
            }).detach();
            if (!AllWaitInFutex({&workerTid, &laterTid}))
                return "the saves did not come to wait";
            std::string problems;
            if (returned)
                problems += "a save returned after the outputs were abandoned\n";
            if (dir.Entries() != before)
                problems += "files appeared after the outputs were abandoned\n";
            return problems;
        });
        EXPECT_EQ(answer, "");
        EXPECT_EQ(dir.Entries(), before);
        if (replacing) {
            EXPECT_EQ(ReadFile(output), ToBytes("old"));
        }
    }
}

}  // namespace
