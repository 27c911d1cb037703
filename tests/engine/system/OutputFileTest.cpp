// Output files are replaced whole or not at all: contents, mode, refusals, a full disk, the
// leftovers of killed processes, the application's end while a file is being written, the
// output directory moved or replaced while outputs go into it, and the way a group of files
// is synced. The suite also runs with unnamed files refused (the preload library of
// tests/support), so that the path of file systems without them is covered by the same tests,
// and once more with the library preloaded and unnamed files allowed; the tests that fail or
// hold chosen calls through the library skip where it is not preloaded.
#include "system/OutputFile.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "EncoderTestSupport.h"
#include "HeldCalls.h"
#include "system/Errors.h"
#include "system/TemporaryNames.h"

using namespace encoder_test;
using test_support::HeldCall;

namespace {

// An output prepared as a job prepares each of its files: its name checked, its stream in a
// temporary file whose data waits for its group, and the group synced.
std::unique_ptr<PendingOutputFile> Prepared(const OutputDirectory& dir, const std::string& path,
                                            std::span<const ByteRange> pieces)
{
    const OutputFound found = CheckOutputWritable(dir, path);
    auto file = std::make_unique<PendingOutputFile>(dir, path, pieces, DataSync::kInAGroup, found);
    PendingOutputFile* const group[] = {file.get()};
    OutputGroupSync(dir).Sync(group);
    return file;
}

std::unique_ptr<PendingOutputFile> Prepared(const OutputDirectory& dir, const std::string& path,
                                            const ByteRange& stream)
{
    return Prepared(dir, path, std::span(&stream, 1));
}

// The whole save of one output as a job makes it: prepared, published, and the directory
// synced.
void Publish(const std::string& path, const std::vector<Bytes>& pieces)
{
    std::vector<ByteRange> ranges(pieces.begin(), pieces.end());
    const OutputDirectory dir(OutputDirectoryOf(path));
    Prepared(dir, path, ranges)->Publish();
    SyncOutputDirectory(dir);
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

// The run-time settings of the preloaded file-call library (failures, holds), or null where it
// is not preloaded.
using SetFileCalls = int (*)(const char* failures, const char* holds);

SetFileCalls FileCalls()
{
    return reinterpret_cast<SetFileCalls>(::dlsym(RTLD_DEFAULT, "quillmere_file_calls_set"));
}

constexpr char kNeedsFileCalls[] =
    "needs the file-call library preloaded (test_output_file.with_file_calls and "
    "test_output_file.without_unnamed_files run it)";

// The check a job makes of an output path, in the directory it opened.
void CheckWritable(const std::string& path)
{
    CheckOutputWritable(OutputDirectory(OutputDirectoryOf(path)), path);
}

std::vector<LeftTemporary> RemoveLeftovers(const std::filesystem::path& dir)
{
    return RemoveLeftoverTemporaries(OutputDirectory(dir.string()));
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
    struct stat status{};
    ASSERT_EQ(::stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"out.jpg"});

    Publish(output, {});
    EXPECT_TRUE(ReadFile(output).empty());
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"out.jpg"});
}

// The modes a replaced output keeps, tried in dir: "" or, a line each, what went wrong. With an
// owner (as root), each old output is given to it first, and its owner and group must stay.
std::string ModesKeptIn(const std::filesystem::path& dir, const passwd* owner)
{
    const std::string output = dir / "out.jpg";
    struct Case {
        const char* name;
        mode_t mode;
    };
    std::string problems;
    // The set-id bits are cleared by a change of owner, and by a write of anyone but root: they
    // stay only if the mode is set last.
    for (const Case& c :
         {Case{"private", 0600}, Case{"group-readable", 0640}, Case{"open to all", 0666},
          Case{"read-only to others", 0604}, Case{"set-user-id", 04755},
          Case{"set-group-id", 02755}, Case{"set-user-id and set-group-id", 06755}}) {
        WriteFile(output, ToBytes("old"));
        if (owner != nullptr && ::chown(output.c_str(), owner->pw_uid, owner->pw_gid) != 0)
            return "cannot give the old output away";
        if (::chmod(output.c_str(), c.mode) != 0)
            return "cannot set the old output's mode";
        Publish(output, {ToBytes("new")});
        struct stat status{};
        if (::stat(output.c_str(), &status) != 0)
            return std::string(c.name) + ": no output";
        char modes[64];
        std::snprintf(modes, sizeof modes, "mode %04o, not %04o", unsigned(status.st_mode & 07777),
                      unsigned(c.mode));
        if ((status.st_mode & 07777) != c.mode)
            problems += std::string(c.name) + ": " + modes + "\n";
        if (owner != nullptr && (status.st_uid != owner->pw_uid || status.st_gid != owner->pw_gid))
            problems += std::string(c.name) + ": another owner or group\n";
        if (ReadFile(output) != ToBytes("new"))
            problems += std::string(c.name) + ": not the new bytes\n";
        std::filesystem::remove(output);
    }
    return problems;
}

// A replaced output keeps its permission bits, and as root its owner and group too; a name that
// is a link is replaced by a file of its own, and the file it named is never written. Root's
// writes never clear the set-id bits, a user's do: as root the modes are tried again as nobody.
TEST(OutputFile, ReplacedOutputKeepsItsModeAndALinkIsReplacedNotFollowed)
{
    TempDir dir;
    const std::string output = dir / "out.jpg";
    const mode_t previous = ::umask(022);
    const bool root = ::geteuid() == 0;
    const passwd* nobody = ::getpwnam("nobody");
    EXPECT_EQ(ModesKeptIn(dir.Path(), root ? nobody : nullptr), "");
    constexpr char kUnreachable[] = "unreachable";
    std::string asUser;
    if (root && nobody != nullptr) {
        const std::filesystem::path own = dir / "nobody's";
        std::filesystem::create_directory(own);
        ASSERT_EQ(::chown(own.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0711), 0);
        asUser = RunInChild([&]() -> std::string {
            const gid_t group = nobody->pw_gid;
            if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 ||
                ::setuid(nobody->pw_uid) != 0)
                return "cannot become nobody";
            if (::access(own.c_str(), W_OK | X_OK) != 0)
                return kUnreachable;
            return ModesKeptIn(own, nullptr);
        });
        std::filesystem::remove(own);
        if (asUser != kUnreachable) {
            EXPECT_EQ(asUser, "") << "as nobody";
        }
    }

    const std::string target = dir / "target";
    WriteFile(target, ToBytes("someone's file"));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    std::filesystem::create_symlink(target, output);
    Publish(output, {ToBytes("new")});
    ::umask(previous);
    EXPECT_FALSE(std::filesystem::is_symlink(output));
    EXPECT_EQ(ReadFile(output), ToBytes("new"));
    EXPECT_EQ(ReadFile(target), ToBytes("someone's file"));
    struct stat status{};
    ASSERT_EQ(::stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u) << "a link's mode is not the file's";
    EXPECT_EQ(dir.Entries(), (std::set<std::string>{"out.jpg", "target"}));
    if (root && nobody == nullptr)
        GTEST_SKIP() << "no user nobody: the modes were not tried as a user who is not root";
    if (asUser == kUnreachable)
        GTEST_SKIP() << "nobody cannot reach the temporary folder " << dir.Path()
                     << ": the modes were not tried as a user who is not root";
}

// The first 16 hex digits of the system's boot id, as the system gives it; empty where it does
// not.
std::string BootIdDigits()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id, digits;
    in >> id;
    for (const char c : id)
        if (std::isxdigit(static_cast<unsigned char>(c)) && digits.size() < 16)
            digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return digits.size() == 16 ? digits : "";
}

// A name as a process of a boot writes it.
std::string TemporaryOf(const std::string& boot, long pid,
                        const std::string& suffix = "AbCdEf012345")
{
    return TemporaryNameText({boot, std::to_string(pid), suffix});
}

// A fresh name says this boot and this process, and reads back as it was written; names of
// another form are none of the program's.
TEST(OutputFile, ATemporaryNameSaysItsBootAndProcess)
{
    const std::string name = FreshTemporaryName();
    EXPECT_TRUE(name.starts_with(".")) << name << " is not hidden";
    const std::optional<TemporaryName> parts = ParseTemporaryName(name);
    ASSERT_TRUE(parts) << name;
    const std::string boot = BootIdDigits();
    EXPECT_EQ(parts->boot, boot.empty() ? UnknownBootTag() : boot) << name;
    EXPECT_EQ(parts->pid, std::to_string(::getpid())) << name;
    EXPECT_EQ(parts->suffix.size(), 12u) << name;
    EXPECT_EQ(TemporaryNameText(*parts), name);
    EXPECT_NE(FreshTemporaryName(), name);

    const std::optional<TemporaryName> earlier = ParseTemporaryName(".quillmere-Abcdefghijkl.tmp");
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->boot, "");
    EXPECT_EQ(earlier->suffix, "Abcdefghijkl");
    const std::string boot16(16, 'a');
    const std::pair<const char*, std::string> others[] = {
        {"someone else's name", ".quillmere-notes.tmp"},
        {"another extension", ".quillmere-" + boot16 + "-12-AbCdEf012345.jpg"},
        {"not hidden", "quillmere-" + boot16 + "-12-AbCdEf012345.tmp"},
        {"a suffix too short", ".quillmere-" + boot16 + "-12-short.tmp"},
        {"a suffix of other signs", ".quillmere-" + boot16 + "-12-AbCdEf01234_.tmp"},
        {"a process id of other signs", ".quillmere-" + boot16 + "-1x2-AbCdEf012345.tmp"},
        {"no process id", ".quillmere-" + boot16 + "--AbCdEf012345.tmp"},
        {"a boot too short", ".quillmere-abc-12-AbCdEf012345.tmp"},
        {"the link probe's name", ".quillmere-link-probe"},
    };
    for (const auto& [why, other] : others)
        EXPECT_FALSE(ParseTemporaryName(other)) << why << ": " << other;
}

// A process id that no process has: a child that has ended and been reaped.
pid_t EndedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// What a job removes before its first output: the program's own temporary files that no
// running process can still own, and nothing else.
TEST(OutputFile, LeftoverTemporariesOfEndedProcessesAreRemovedAndNothingElse)
{
    const std::string boot = ThisBootTag();
    if (boot == UnknownBootTag())
        GTEST_SKIP() << "this system does not say its boot id";
    TempDir dir;
    const std::string otherBoot = boot[0] == 'a' ? "b" + boot.substr(1) : "a" + boot.substr(1);
    struct Case {
        const char* why;
        std::string name;
        bool removed;
        bool old = false;  // unchanged for two hours
    };
    const std::vector<Case> cases = {
        {"a process of this boot that has ended", TemporaryOf(boot, EndedProcess()), true},
        {"an earlier boot", TemporaryOf(otherBoot, ::getpid(), "ZZZZZZZZZZZZ"), true},
        {"a process that runs", TemporaryOf(boot, ::getppid()), false},
        {"this process", TemporaryOf(boot, ::getpid()), false},
        {"an unknown boot, recent", TemporaryOf(UnknownBootTag(), 1), false},
        {"an unknown boot, old", TemporaryOf(UnknownBootTag(), 1, "BBBBBBBBBBBB"), true, true},
        {"a process that runs, old", TemporaryOf(boot, ::getppid(), "CCCCCCCCCCCC"), true, true},
        {"an earlier version, recent", ".quillmere-Abcdefghijkl.tmp", false},
        {"an earlier version, old", ".quillmere-Mnopqrstuvwx.tmp", true, true},
        {"someone else's hidden file", ".quillmere-notes.tmp", false, true},
        {"a picture", "picture.jpg", false, true},
        {"a suffix too short", TemporaryOf(boot, EndedProcess(), "short"), false},
    };
    for (const Case& c : cases) {
        WriteFile(dir / c.name, ToBytes("x"));
        if (c.old) {
            const timespec twoHoursAgo[2] = {{::time(nullptr) - 7200, 0},
                                             {::time(nullptr) - 7200, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (dir / c.name).c_str(), twoHoursAgo, 0), 0);
        }
    }
    // Only regular files: a directory or a link of such a name is left alone.
    const std::string directoryName = TemporaryOf(boot, EndedProcess(), "DDDDDDDDDDDD");
    std::filesystem::create_directory(dir / directoryName);
    const std::string linkName = TemporaryOf(boot, EndedProcess(), "LLLLLLLLLLLL");
    std::filesystem::create_symlink(dir / "picture.jpg", dir / linkName);

    EXPECT_TRUE(RemoveLeftovers(dir.Path()).empty());
    const std::set<std::string> entries = dir.Entries();
    for (const Case& c : cases)
        EXPECT_EQ(entries.count(c.name), c.removed ? 0u : 1u) << c.why;
    EXPECT_EQ(entries.count(directoryName), 1u);
    EXPECT_EQ(entries.count(linkName), 1u);
    EXPECT_TRUE(RemoveLeftovers(dir / "missing").empty());
}

// A leftover that cannot be removed (an append-only directory) is named with the reason.
TEST(OutputFile, LeftoverThatCannotBeRemovedIsNamed)
{
    const std::string boot = ThisBootTag();
    if (::geteuid() != 0 || boot == UnknownBootTag())
        GTEST_SKIP()
            << "only root can make a directory append-only, on a system that says its boot id";
    TempDir dir;
    const std::string name = TemporaryOf(boot, EndedProcess());
    WriteFile(dir / name, ToBytes("x"));
    if (std::system(("chattr +a '" + dir.Path().string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system of " << dir.Path() << " has no append-only directories";
    const std::vector<LeftTemporary> left = RemoveLeftovers(dir.Path());
    ASSERT_EQ(std::system(("chattr -a '" + dir.Path().string() + "'").c_str()), 0);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].path, (dir / name).string());
    EXPECT_EQ(left[0].reason, std::strerror(EPERM));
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
        const OutputDirectory opened(dir.Path().string());
        {
            const auto dropped = Prepared(opened, output, range);
            // New files and replacements alike wait unnamed: nothing can stay behind them.
            EXPECT_EQ(dir.Entries(), before);
        }
        EXPECT_EQ(dir.Entries(), before);

        const auto pending = Prepared(opened, output, range);
        EXPECT_EQ(std::filesystem::exists(output), replacing);
        pending->Publish();
        EXPECT_EQ(ReadFile(output), bytes);
        EXPECT_EQ(dir.Entries(), std::set<std::string>{"out.jpg"});
        EXPECT_THROW(pending->Publish(), EFCreateError);
    }
}

// A new output may be named ahead of its turn once its group's sync has made its data durable:
// the name stays when its turn comes, and goes again when the file is dropped before it, unless
// another file has taken the name meanwhile. Anything that has to be replaced (found at the
// check, or appeared since), or waits for its sync, is left for its turn.
TEST(OutputFile, ANameMadeAheadStaysWhenItsTurnComesAndGoesWhenItNeverDoes)
{
    const Bytes bytes = ToBytes("new stream");
    const ByteRange range(bytes);
    {
        // A stream held in memory, where unnamed files cannot be had, waits for its turn.
        TempDir dir;
        const OutputDirectory opened(dir.Path().string());
        const auto probe = Prepared(opened, dir / "probe.jpg", range);
        if (probe->HeldBytes() != 0) {
            EXPECT_FALSE(probe->NameAhead());
            EXPECT_EQ(dir.Entries(), std::set<std::string>{});
            return;
        }
    }
    {
        SCOPED_TRACE("its turn comes");
        TempDir dir;
        const OutputDirectory opened(dir.Path().string());
        const std::string output = dir / "out.jpg";
        const auto pending = Prepared(opened, output, range);
        EXPECT_TRUE(pending->NameAhead());
        EXPECT_EQ(ReadFile(output), bytes);
        EXPECT_EQ(pending->Publish(), 0);
        EXPECT_EQ(ReadFile(output), bytes);
        EXPECT_EQ(dir.Entries(), std::set<std::string>{"out.jpg"});
        EXPECT_THROW(pending->Publish(), EFCreateError);
    }
    {
        SCOPED_TRACE("its turn never comes");
        TempDir dir;
        const OutputDirectory opened(dir.Path().string());
        const std::string output = dir / "out.jpg";
        {
            const auto pending = Prepared(opened, output, range);
            EXPECT_TRUE(pending->NameAhead());
            EXPECT_TRUE(std::filesystem::exists(output));
        }
        EXPECT_EQ(dir.Entries(), std::set<std::string>{});
        {
            const auto pending = Prepared(opened, output, range);
            EXPECT_TRUE(pending->NameAhead());
            std::filesystem::remove(output);
            WriteFile(output, ToBytes("someone else's"));
        }
        EXPECT_EQ(ReadFile(output), ToBytes("someone else's"));
    }
    {
        SCOPED_TRACE("left for its turn");
        TempDir dir;
        const OutputDirectory opened(dir.Path().string());
        const std::string found = dir / "found.jpg", appeared = dir / "appeared.jpg",
                          waiting = dir / "waiting.jpg";
        WriteFile(found, ToBytes("old"));
        const auto replacing = Prepared(opened, found, range);
        const auto overAFileSinceTheCheck = Prepared(opened, appeared, range);
        WriteFile(appeared, ToBytes("someone else's"));
        PendingOutputFile notSynced(opened, waiting, std::span(&range, 1), DataSync::kInAGroup,
                                    CheckOutputWritable(opened, waiting));
        EXPECT_FALSE(replacing->NameAhead());
        EXPECT_FALSE(overAFileSinceTheCheck->NameAhead());
        EXPECT_FALSE(notSynced.NameAhead());
        EXPECT_EQ(dir.Entries(), (std::set<std::string>{"appeared.jpg", "found.jpg"}));
        EXPECT_EQ(ReadFile(found), ToBytes("old"));
        EXPECT_EQ(ReadFile(appeared), ToBytes("someone else's"));
        for (PendingOutputFile* file : {replacing.get(), overAFileSinceTheCheck.get(), &notSynced})
            file->Publish();
        for (const std::string& output : {found, appeared, waiting})
            EXPECT_EQ(ReadFile(output), bytes) << output;
    }
}

TEST(OutputFile, NewFileReplacesOneThatAppearedWhileItWasPending)
{
    TempDir dir;
    const std::string output = dir / "out.jpg";
    const Bytes bytes = ToBytes("new stream");
    const ByteRange range(bytes);
    const OutputDirectory opened(dir.Path().string());
    const auto pending = Prepared(opened, output, range);
    WriteFile(output, ToBytes("someone else's"));
    pending->Publish();
    EXPECT_EQ(ReadFile(output), bytes);
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"out.jpg"});
}

TEST(OutputFile, RelativeAndRootlessPathsUseTheirDirectory)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    CheckWritable("plain.jpg");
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
        EXPECT_EQ(FailureOf([&] { CheckWritable(c.path); }), CreateMessage(c.path, c.error));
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
    const int fd = exists ? ::open(path.c_str(), O_WRONLY)
                          : ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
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
            const int error =
                OpenForWritingError(path, std::filesystem::path(path).parent_path() / "probe");
            const std::string expected = error == 0 ? "" : CreateMessage(path, error);
            const std::string actual = FailureOf([&] {
                CheckWritable(path);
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
                      if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 ||
                          ::setuid(nobody->pw_uid) != 0)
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
            const std::string expected =
                "Cannot write file \"" + path + "\". " + std::strerror(EFBIG);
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

// A file saved alone has its data synced before it takes its name, whichever way it waits (an
// unnamed file, or a stream for a hidden file): when that sync fails, the save fails with it,
// the old output stays, and nothing of the new one is left.
TEST(OutputFile, AFileSavedAloneFailsWithItsDataSync)
{
    if (FileCalls() == nullptr)
        GTEST_SKIP() << kNeedsFileCalls;
    TempDir dir;
    const std::string fresh = dir / "fresh.jpg";
    const std::string existing = dir / "existing.jpg";
    WriteFile(existing, ToBytes("old"));
    for (const std::string& path : {fresh, existing}) {
        SCOPED_TRACE(path);
        FileCalls()("fdatasync:1:EIO", nullptr);
        const std::string message = FailureOf([&] {
            const OutputDirectory out(OutputDirectoryOf(path));
            const Bytes stream = ToBytes("new");
            const ByteRange range(stream);
            PendingOutputFile(out, path, std::span(&range, 1), DataSync::kNow,
                              CheckOutputWritable(out, path))
                .Publish();
        });
        FileCalls()(nullptr, nullptr);
        EXPECT_EQ(message, "Cannot write file \"" + path + "\". " + std::strerror(EIO));
        EXPECT_FALSE(WritesInto(dir)) << "a failed file is still open";
    }
    EXPECT_EQ(ReadFile(existing), ToBytes("old"));
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"existing.jpg"});
}

// Whether any entry of the directory is a temporary file of ours.
bool HasTemporary(const TempDir& dir)
{
    for (const std::string& name : dir.Entries())
        if (ParseTemporaryName(name))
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
        return std::system(
                   ((on ? "chattr +a '" : "chattr -a '") + dir.Path().string() + "' 2>/dev/null")
                       .c_str()) == 0;
    };
    if (!appendOnly(true))
        GTEST_SKIP() << "the file system of " << dir.Path() << " has no append-only directories";
    const std::string message = FailureOf([&] { Publish(output, {ToBytes("new")}); });
    const std::set<std::string> entries = dir.Entries();
    appendOnly(false);

    ASSERT_EQ(entries.size(), 2u);
    const std::string temporary = dir / *entries.begin();  // a hidden name sorts first
    EXPECT_TRUE(ParseTemporaryName(*entries.begin())) << *entries.begin();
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

// In a child process, as the application would at its end: a worker is writing a file, its
// write held by the file-call library; the main thread abandons the pending outputs while the
// write waits, and then lets it go. The temporary file goes at once, the worker's rename never
// happens, and a save started later never creates anything: both end up waiting for good.
// A fresh output and one that replaces an existing file are both written into unnamed files and
// named only when published (or, without unnamed files, into hidden files created before the
// write): neither may leave a file behind once the outputs are abandoned.
TEST(OutputFile, AbandonedOutputsLeaveNoFile)
{
    if (FileCalls() == nullptr)
        GTEST_SKIP() << kNeedsFileCalls;
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
        TempDir dir;
        TempDir fifos;
        const std::string output = dir / "out.jpg";
        const std::string later = dir / "later.jpg";
        if (replacing)
            WriteFile(output, ToBytes("old"));
        const std::set<std::string> before = dir.Entries();
        const std::string answer = RunInChild([&]() -> std::string {
            // Static: the threads are left running when the child ends.
            static std::atomic<bool> returned = false;
            static std::atomic<pid_t> workerTid = 0;
            static std::atomic<pid_t> laterTid = 0;
            HeldCall write(fifos / "write");
            FileCalls()(nullptr, write.Setting("write", 1).c_str());
            std::thread([&] {
                workerTid = ::gettid();
                try {
                    Publish(output, {ToBytes("new stream")});
                } catch (...) {
                }
                returned = true;
            }).detach();
            if (!write.Held())
                return "the save's write was never held";
            AbandonPendingOutputs();
            AbandonPendingOutputs();  // a second call does nothing
            if (returned)
                return "the worker finished before it could be stopped";
            if (HasTemporary(dir))
                return "the temporary file was not removed";
            write.Release();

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

// The directory is the one opened: moved away, or replaced by a link to another directory,
// after it was opened, it still gets the outputs, their checks and the sync, and the path's new
// holder gets nothing. Messages keep naming the outputs by their paths.
TEST(OutputFile, TheOpenedDirectoryGetsTheOutputsWhereverItsPathLeads)
{
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "replaced by a link" : "moved away");
        TempDir temp;
        const std::filesystem::path out = temp / "out";
        const std::filesystem::path moved = temp / "moved";
        const std::filesystem::path other = temp / "other";
        std::filesystem::create_directory(out);
        WriteFile(out / "old.jpg", ToBytes("old"));
        const OutputDirectory dir(out.string());
        const Bytes stream = ToBytes("new stream");
        const ByteRange range(stream);
        const auto first = Prepared(dir, (out / "first.jpg").string(), range);

        std::filesystem::rename(out, moved);
        // The path's new holder has a directory where the output is: a check through the path
        // would refuse it.
        const std::filesystem::path holder = link ? other : out;
        std::filesystem::create_directory(holder);
        std::filesystem::create_directory(holder / "old.jpg");
        if (link)
            std::filesystem::create_directory_symlink(other, out);

        const std::string old = (out / "old.jpg").string();
        EXPECT_EQ(FailureOf([&] { CheckOutputWritable(dir, old); }), "");
        first->Publish();
        Prepared(dir, old, range)->Publish();
        EXPECT_EQ(SyncOutputDirectory(dir), 0);
        EXPECT_TRUE(RemoveLeftoverTemporaries(dir).empty());

        EXPECT_EQ(ReadFile(moved / "first.jpg"), stream);
        EXPECT_EQ(ReadFile(moved / "old.jpg"), stream);
        const auto entries = [](const std::filesystem::path& folder) {
            std::set<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                names.insert(entry.path().filename().string());
            return names;
        };
        EXPECT_EQ(entries(moved), (std::set<std::string>{"first.jpg", "old.jpg"}));
        EXPECT_EQ(entries(holder), std::set<std::string>{"old.jpg"});
        EXPECT_TRUE(std::filesystem::is_empty(holder / "old.jpg"));
    }
}

// A directory that cannot be opened fails its first output with the message the check gives a
// missing directory, a file in its place, or one that may not be searched; a directory that
// may be written and searched but not read gets its outputs, and only its sync fails, as
// opening it for the sync would.
TEST(OutputFile, ADirectoryThatCannotBeOpenedFailsItsOutputsAndOneThatCannotBeReadOnlyItsSync)
{
    TempDir temp;
    WriteFile(temp / "file", ToBytes("x"));
    const Bytes stream = ToBytes("new");
    const ByteRange range(stream);
    for (const auto& [name, path, error] :
         {std::tuple{"missing", temp / "missing", ENOENT}, {"a file", temp / "file", ENOTDIR}}) {
        SCOPED_TRACE(name);
        const OutputDirectory dir(path.string());
        const std::string output = (path / "out.jpg").string();
        EXPECT_EQ(FailureOf([&] { CheckOutputWritable(dir, output); }),
                  CreateMessage(output, error));
        EXPECT_EQ(FailureOf([&] { PendingOutputFile(dir, output, std::span(&range, 1)); }),
                  CreateMessage(output, error));
        EXPECT_EQ(FailureOf([&] { SyncOutputDirectory(dir); }),
                  "Cannot save the output directory \"" + path.string() + "\". " +
                      std::strerror(error));
        EXPECT_TRUE(RemoveLeftoverTemporaries(dir).empty());
    }

    if (::geteuid() != 0)
        GTEST_SKIP() << "the permission bits of a directory stop root nowhere: run as root, the "
                        "test tries them as nobody";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0711), 0);
    const std::filesystem::path writeOnly = temp / "write-only";
    const std::filesystem::path unsearchable = temp / "unsearchable";
    for (const auto& [path, mode] : {std::pair{writeOnly, 0300}, {unsearchable, 0600}}) {
        std::filesystem::create_directory(path);
        ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    EXPECT_EQ(RunInChild([&]() -> std::string {
                  if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                      return "cannot become nobody";
                  std::string problems;
                  const auto expect = [&](const std::string& what, const std::string& got,
                                          const std::string& wanted) {
                      if (got != wanted)
                          problems += what + ": got \"" + got + "\", expected \"" + wanted + "\"\n";
                  };
                  const OutputDirectory dir(writeOnly.string());
                  const std::string output = (writeOnly / "out.jpg").string();
                  expect("check", FailureOf([&] { CheckOutputWritable(dir, output); }), "");
                  expect("publish", FailureOf([&] { Prepared(dir, output, range)->Publish(); }),
                         "");
                  expect("sync", FailureOf([&] { SyncOutputDirectory(dir); }),
                         "Cannot save the output directory \"" + writeOnly.string() + "\". " +
                             std::strerror(EACCES));
                  const OutputDirectory closed(unsearchable.string());
                  const std::string hidden = (unsearchable / "out.jpg").string();
                  expect("unsearchable", FailureOf([&] { CheckOutputWritable(closed, hidden); }),
                         CreateMessage(hidden, EACCES));
                  return problems;
              }),
              "");
    ::chmod(writeOnly.c_str(), 0700);
    EXPECT_EQ(ReadFile(writeOnly / "out.jpg"), stream);
}

// Which way a group sync takes on each kind of file system (statfs's f_type): one syncfs only
// where it writes every file's data and waits for the device.
TEST(OutputFile, AGroupSyncTakesSyncfsOnlyWhereItReachesTheDevice)
{
    constexpr GroupSyncWay kSyncfs = GroupSyncWay::kWholeFileSystem;
    constexpr GroupSyncWay kEach = GroupSyncWay::kEachFile;
    struct Case {
        const char* kind;
        long type;
        GroupSyncWay way;
    };
    for (const Case& c : {Case{"ext4", 0xEF53, kSyncfs}, Case{"XFS", 0x58465342, kSyncfs},
                          Case{"Btrfs", 0x9123683E, kSyncfs}, Case{"F2FS", 0xF2F52010, kSyncfs},
                          Case{"FUSE", 0x65735546, kEach}, Case{"NFS", 0x6969, kEach},
                          Case{"SMB2", 0xFE534D42, kEach}, Case{"CIFS", 0xFF534D42, kEach},
                          Case{"Ceph", 0x00C36400, kEach}, Case{"9p", 0x01021997, kEach},
                          Case{"exFAT", 0x2011BAB0, kEach}, Case{"vfat", 0x4D44, kEach},
                          Case{"tmpfs", 0x01021994, kEach}, Case{"overlay", 0x794C7630, kEach},
                          Case{"ZFS", 0x2FC12FC1, kEach}, Case{"unknown", 0x12345678, kEach}}) {
        EXPECT_EQ(GroupSyncWayOf(c.type), c.way) << c.kind;
    }
}

// A directory on another file system than dir's (/dev/shm), for a file that a caller's group
// holds; empty where there is none.
std::filesystem::path OtherFileSystemThan(const std::filesystem::path& dir)
{
    std::string pattern = "/dev/shm/quillmere-test-XXXXXX";
    struct stat here{};
    struct stat there{};
    if (::stat(dir.c_str(), &here) != 0 || ::mkdtemp(pattern.data()) == nullptr)
        return {};
    if (::stat(pattern.c_str(), &there) != 0 || there.st_dev == here.st_dev) {
        std::filesystem::remove_all(pattern);
        return {};
    }
    return pattern;
}

// The way a group sync takes in path's file system, by its kind.
GroupSyncWay WayIn(const std::filesystem::path& path)
{
    struct statfs fileSystem{};
    if (::statfs(path.c_str(), &fileSystem) != 0)
        return GroupSyncWay::kEachFile;
    return GroupSyncWayOf(static_cast<long>(fileSystem.f_type));
}

// A group sync takes the way of its own directory's file system: where that file system is
// synced whole, one syncfs serves the group's files on it and a file elsewhere is synced alone;
// where it is not (a tmpfs), every file is synced alone. A failure of a file's own sync is the
// file's (its Publish throws it), while a file that the syncfs served is published. Tried with a
// group of each directory, each holding a file of its own directory and one of the other.
TEST(OutputFile, AGroupSyncTakesTheWayOfItsDirectorysFileSystem)
{
    if (FileCalls() == nullptr)
        GTEST_SKIP() << kNeedsFileCalls;
    TempDir temp;
    const std::filesystem::path elsewhere = OtherFileSystemThan(temp.Path());
    if (elsewhere.empty())
        GTEST_SKIP() << "no other file system (/dev/shm) beside " << temp.Path();
    const OutputDirectory here(temp.Path().string());
    const OutputDirectory there(elsewhere.string());
    const Bytes stream = ToBytes("stream");
    const ByteRange range(stream);
    for (const auto& [dir, other] : {std::pair{&here, &there}, {&there, &here}}) {
        const bool whole = WayIn(dir->Path()) == GroupSyncWay::kWholeFileSystem;
        SCOPED_TRACE(dir->Path() + (whole ? ", synced whole" : ", synced by file"));
        OutputGroupSync groupSync(*dir);
        const std::string own = dir->Path() + "/own.jpg";
        const std::string foreign = other->Path() + "/foreign.jpg";
        PendingOutputFile ownFile(*dir, own, std::span(&range, 1), DataSync::kInAGroup);
        PendingOutputFile foreignFile(*other, foreign, std::span(&range, 1), DataSync::kInAGroup);
        if (!ownFile.WaitsForSync() || !foreignFile.WaitsForSync()) {
            std::filesystem::remove_all(elsewhere);
            GTEST_SKIP() << "a group sync serves unnamed files only, and these streams wait in "
                            "memory";
        }
        FileCalls()("fdatasync:1:EIO", nullptr);
        PendingOutputFile* const group[] = {&ownFile, &foreignFile};
        groupSync.Sync(group);
        FileCalls()(nullptr, nullptr);
        const std::string failed = "Cannot write file \"";
        EXPECT_EQ(FailureOf([&] { ownFile.Publish(); }),
                  whole ? "" : failed + own + "\". " + std::strerror(EIO));
        EXPECT_EQ(FailureOf([&] { foreignFile.Publish(); }),
                  failed + foreign + "\". " + std::strerror(EIO));
        EXPECT_EQ(std::filesystem::exists(own), whole);
        EXPECT_FALSE(std::filesystem::exists(foreign));
        std::filesystem::remove(own);
    }
    std::filesystem::remove_all(elsewhere);
}

}  // namespace
