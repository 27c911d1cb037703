// The job benchmark: real conversion jobs through Convert, their notices served by a small
// main loop, timed side by side in one process against what a user's own script could do with
// the same files at the same settings:
//   bare loops: P independent processes, each given a shard of the files (file i in shard
//          i mod P), reading each file whole and encoding it with libjpeg alone (BareEncoder),
//          each output written with one write: the way ../shared/perf/par.sh measures the
//          machine's limits (with its own loop, limit.c), so that the ratios here are the ones
//          its users see; the same loop run as P threads of one process, taking the files from
//          one shared queue, is a column of its own;
//   P x cjpeg: P shells at once, each given a shard of the files (every P-th one) and running
//          cjpeg once per file, as `for f in shard; do cjpeg ...; done` would.
// Every process and thread that converts runs at nice 19 on every side (the bare loops'
// threads, the shells and their cjpeg processes, the job's worker and encoder threads), so
// other load on the machine slows all alike. The job's main loop, which serves its notices as
// the window's event loop does, runs at the caller's priority and watches for the next notice
// up to 100 us before it sleeps; no other side has notices or such a thread.
//
// The table of the scaling sets has one row per set, settings and P (1 is always measured),
// each time the median of --repeat runs in seconds, the columns of one row run in turn with a
// different one first each round, so that the machine's noise hits all alike:
//   job            the job with P encoder threads (1: the worker converts each file itself),
//                  its outputs on stable storage with their names before it ends
//   job-nosync     the same job with its outputs not synced (its sync calls return at once,
//                  NoSyncs.h): the syncs' cost
//   bare           the bare loops, outputs not synced: what encoding alone costs
//   bare-threads   the same loop as P threads of this process, outputs not synced: what one
//                  process's shared address space and descriptor table cost beside independent
//                  processes, a cost the job's threads pay too
//   bare+fdatasync the bare loop, each output fdatasync'ed before it is closed
//   bare+syncfs    the bare loop, outputs not synced, then one syncfs of the output's file system,
//                  timed: the one-syncfs limit, the fastest way to make the same bytes and names
//                  durable
//   Pxcjpeg        P shells of cjpeg (-dct float -baseline -quality Q [-progressive]), whose
//                  files are the job's byte for byte but for the JFIF density, which cjpeg takes
//                  from the BMP's pixels per metre (checked once per set, on its first picture)
//   job/syncfs     job over bare+syncfs
//   job/cjpeg      job over Pxcjpeg
//   job/bare       job over bare, for photo sets only (where encoding outweighs the disk)
//   speed-up       the job's time at P=1 over its time at P
// Every run writes into a fresh directory under the set's directory (on the corpus's file
// system, the disk under test), and every output is counted afterwards. Removing the last
// run's outputs and syncing the file system after that removal is not timed, so each run starts
// without the last one's writes pending; a syncfs still waits for what other programs on the
// same file system have written meanwhile.
// The big sets print lines of their own: the job's time beside the one-thread bare loop, and
// peak memory measured in fresh child processes, one per run (the parallel bare loop as threads
// of that one process, so that its peak is the whole loop's).
//
// Corpora, generated once under the corpus directory (bench/corpus/job by default) and kept
// for later runs:
//   photo   100 photo-like 24-bit pictures of 1920 x 1080, at the settings dialog's defaults
//           (colour, progressive, quality 100); photo75: the same at quality 75 baseline
//   small   5,000 pictures of 16 x 16 in 50 directories
//   tiny    4,500 pictures of 16 x 16 among 5,000 files (every tenth one a ".txt" file, which
//           the job passes over) in 50 directories
//   tiny90k 90,000 pictures of 16 x 16 in 90 directories of 1,000
//   big     one picture of 12000 x 8000: time and peak memory against the one-thread bare loop
//   big30   the big picture under 30 names (hard links): peak memory against the job's memory
//           budget plus one file
// The sets of small pictures are converted at the settings dialog's defaults. --quick makes
// each set ten times smaller (the big one ten times fewer pixels).
//
// Usage: bench_job [--quick] [--corpus DIR] [--repeat N]
//                  [--sets photo,photo75,small,tiny,tiny90k,big,big30]
//                  [--threads 1,2,4,...]   (default: 1, 2, 4 and every processor)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BareEncoder.h"
#include "Corpus.h"
#include "JobMainLoop.h"
#include "NoSyncs.h"
#include "conversion/Conversion.h"
#include "job/ConvertThread.h"
#include "job/JobPlan.h"
#include "system/OutputFile.h"
#include "system/UsableMemory.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLowestNice = 19;

struct Settings {
    int quality = 100;
    bool progressive = true;
};

struct CorpusSet {
    std::string name;
    int pictures;
    int otherFiles;  // not ".bmp" files, spread evenly among the pictures
    int directories;
    int width;
    int height;
    bool links = false;  // one picture under every name
};

// ---- corpus generation ---------------------------------------------------------------------

fs::path SetDirectory(const fs::path& corpus, const CorpusSet& set)
{
    std::string name = set.name + "-" + std::to_string(set.pictures) + "x" +
                       std::to_string(set.width) + "x" + std::to_string(set.height);
    if (set.otherFiles > 0)
        name += "+" + std::to_string(set.otherFiles);
    return corpus / name;
}

// Generates the set unless a complete copy is already there; returns its input directory.
// File i goes into directory i % directories; within each directory, every (files / other
// files)-th file is a text file.
fs::path EnsureCorpus(const fs::path& corpus, const CorpusSet& set)
{
    const fs::path dir = SetDirectory(corpus, set);
    const fs::path in = dir / "in";
    if (fs::exists(dir / "complete"))
        return in;
    fs::remove_all(dir);
    fs::create_directories(in);
    std::printf("generating %s ...\n", dir.c_str());
    std::fflush(stdout);
    const int files = set.pictures + set.otherFiles;
    const int otherEvery = set.otherFiles > 0 ? files / set.otherFiles : 0;
    int pictures = 0;
    int others = 0;
    for (int i = 0; i < files; ++i) {
        fs::path where = in;
        if (set.directories > 1) {
            where /= "dir" + std::to_string(i % set.directories);
            fs::create_directories(where);
        }
        const int inDirectory = i / std::max(set.directories, 1);
        if (otherEvery > 0 && inDirectory % otherEvery == otherEvery - 1) {
            std::ofstream(where / ("notes" + std::to_string(others++) + ".txt"))
                << "not a picture\n";
            continue;
        }
        const int picture = pictures++;
        const fs::path path = where / ("picture" + std::to_string(picture) + ".bmp");
        if (set.links && picture > 0)
            fs::create_hard_link(in / "picture0.bmp", path);
        else
            bench_corpus::WritePhotoLikeBmp(path, set.width, set.height, unsigned(picture + 1));
    }
    if (pictures != set.pictures || others != set.otherFiles)
        throw std::runtime_error("the set's other files do not divide its files evenly: " +
                                 set.name);
    std::ofstream(dir / "complete") << "ok\n";
    return in;
}

// ---- what every side shares ----------------------------------------------------------------

bool EndsInBmp(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".bmp";
}

// Every .bmp file under in, as a script's `find` would list them.
std::vector<fs::path> FindPictures(const fs::path& in)
{
    std::vector<fs::path> sources;
    for (const auto& entry : fs::recursive_directory_iterator(in))
        if (entry.is_regular_file() && EndsInBmp(entry.path().filename().string()))
            sources.push_back(entry.path());
    return sources;
}

void SetLowestPriority()
{
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kLowestNice) != 0)
        throw std::runtime_error("setpriority failed");
}

void SyncFileSystemOf(const fs::path& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        throw std::runtime_error("cannot sync the file system of " + dir.string());
}

// ---- the parallel bare loops ---------------------------------------------------------------

// What the bare loop does to make its outputs durable.
enum class BareSync { kNone, kFdatasyncEach, kOneSyncfs };

// An unnamed memory file holding paths, one a line, read from its start: a child's standard
// input.
int PathListFd(const std::vector<fs::path>& paths, const fs::path& relativeTo)
{
    std::string list;
    for (const fs::path& path : paths)
        list += (relativeTo.empty() ? path : path.lexically_relative(relativeTo)).string() + "\n";
    const int listFd = ::memfd_create("shard", MFD_CLOEXEC);
    if (listFd < 0 ||
        ::write(listFd, list.data(), list.size()) != static_cast<ssize_t>(list.size()) ||
        ::lseek(listFd, 0, SEEK_SET) != 0)
        throw std::runtime_error("cannot hold a shard's list");
    return listFd;
}

// Starts program with arguments (the first is its name) at nice 19, in directory unless that
// is empty, with standard input read from listFd, which it closes here.
pid_t StartChild(const char* program, std::vector<std::string> arguments, int listFd,
                 const fs::path& directory)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec.
        if (::dup2(listFd, STDIN_FILENO) < 0 ||
            (!directory.empty() && ::chdir(directory.c_str()) != 0) ||
            ::setpriority(PRIO_PROCESS, 0, kLowestNice) != 0)
            ::_exit(127);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    ::close(listFd);
    if (child < 0)
        throw std::runtime_error(std::string("cannot start ") + program);
    return child;
}

// Waits for every child; throws what when one of them did not end with status 0.
void WaitForAll(const std::vector<pid_t>& children, const char* what)
{
    bool failed = false;
    for (const pid_t child : children) {
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = true;
    }
    if (failed)
        throw std::runtime_error(what);
}

// Shard k of P: file i goes to shard i % P.
std::vector<std::vector<fs::path>> Shards(const std::vector<fs::path>& sources, unsigned count)
{
    std::vector<std::vector<fs::path>> shards(count);
    for (std::size_t i = 0; i < sources.size(); ++i)
        shards[i % count].push_back(sources[i]);
    return shards;
}

// The yardstick: finds every .bmp under in; then P independent processes at nice 19 (this
// program again, as --bare-shard), each converting its shard one file after another with a
// bare encoder, write the .jpg files into out.
std::size_t RunBareLoop(const fs::path& in, const fs::path& out, const Settings& settings,
                        unsigned processes, BareSync sync)
{
    const std::vector<fs::path> sources = FindPictures(in);
    std::vector<pid_t> children;
    for (const std::vector<fs::path>& shard : Shards(sources, processes))
        children.push_back(StartChild(
            "/proc/self/exe",
            {"bench_job", "--bare-shard", out.string(), std::to_string(settings.quality),
             settings.progressive ? "1" : "0", sync == BareSync::kFdatasyncEach ? "1" : "0"},
            PathListFd(shard, {}), {}));
    WaitForAll(children, "the bare loop failed");
    if (sync == BareSync::kOneSyncfs)
        SyncFileSystemOf(out);
    return sources.size();
}

// One process of RunBareLoop: converts the files listed on standard input into out.
int RunBareShard(const fs::path& out, const Settings& settings, bench_corpus::OutputSync sync)
{
    try {
        bench_corpus::BareEncoder encoder(settings.quality, settings.progressive);
        char line[PATH_MAX + 2];
        while (std::fgets(line, sizeof line, stdin)) {
            const fs::path source(std::string(line, std::strcspn(line, "\n")));
            encoder.Convert(source, out / source.stem().concat(".jpg"), sync);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bare loop: %s\n", error.what());
        return 1;
    }
}

// The same loops as P threads of this one process, taking the files from one shared counter:
// what the same work costs inside one process, as the job's encoders are (the threads share
// one address space and one table of descriptors). Outputs not synced.
std::size_t RunBareThreads(const fs::path& in, const fs::path& out, const Settings& settings,
                           unsigned threads)
{
    const std::vector<fs::path> sources = FindPictures(in);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            try {
                SetLowestPriority();
                bench_corpus::BareEncoder encoder(settings.quality, settings.progressive);
                for (std::size_t i = next++; i < sources.size(); i = next++)
                    encoder.Convert(sources[i], out / sources[i].stem().concat(".jpg"));
            } catch (const std::exception& error) {
                std::fprintf(stderr, "bare loop: %s\n", error.what());
                failed = true;
            }
        });
    }
    for (std::thread& thread : pool)
        thread.join();
    if (failed)
        throw std::runtime_error("the bare loop failed");
    return sources.size();
}

// ---- P x cjpeg -----------------------------------------------------------------------------

// One shell's loop: its shard's paths, one a line, on standard input; the output directory and
// then cjpeg's options as arguments. ${n%.*} drops the extension as the job does.
constexpr const char* kShardScript =
    "out=$1; shift\n"
    "while IFS= read -r f; do\n"
    "  n=${f##*/}\n"
    "  cjpeg \"$@\" -outfile \"$out/${n%.*}.jpg\" \"$f\" || exit 1\n"
    "done\n";

// The options with which cjpeg writes the job's bytes (the tests' reference encoder settings).
std::vector<std::string> CjpegOptions(const Settings& settings)
{
    std::vector<std::string> options = {"-dct", "float", "-baseline", "-quality",
                                        std::to_string(settings.quality)};
    if (settings.progressive)
        options.push_back("-progressive");
    return options;
}

// Starts one shell at nice 19 in the directory in, its shard (paths relative to in) as
// standard input.
pid_t StartShard(const fs::path& in, const std::vector<fs::path>& shard, const fs::path& out,
                 const Settings& settings)
{
    std::vector<std::string> arguments = {"sh", "-c", kShardScript, "sh", out.string()};
    for (const std::string& option : CjpegOptions(settings))
        arguments.push_back(option);
    return StartChild("/bin/sh", std::move(arguments), PathListFd(shard, in), in);
}

// P shells at once, shell k converting every P-th file from the k-th, each with one cjpeg per
// file; the outputs go into out, not synced.
void RunCjpegShards(const fs::path& in, const std::vector<fs::path>& sources, const fs::path& out,
                    const Settings& settings, unsigned processes)
{
    std::vector<pid_t> shells;
    for (const std::vector<fs::path>& shard : Shards(sources, processes))
        shells.push_back(StartShard(in, shard, out, settings));
    WaitForAll(shells, "a shell of cjpeg failed");
}

std::size_t RunCjpeg(const fs::path& in, const fs::path& out, const Settings& settings,
                     unsigned processes)
{
    const std::vector<fs::path> sources = FindPictures(in);
    RunCjpegShards(in, sources, out, settings, processes);
    return sources.size();
}

std::vector<std::uint8_t> FileBytes(const fs::path& path)
{
    std::vector<std::uint8_t> bytes;
    bench_corpus::ReadWholeFile(path, bytes);
    return bytes;
}

// cjpeg writes the BMP's pixels per metre into the JFIF header (units and both densities,
// bytes 13 to 17 of the file); the program leaves the header's defaults there.
void MaskJfifDensity(std::vector<std::uint8_t>& jpeg)
{
    constexpr std::size_t kDensityFirst = 13;
    constexpr std::size_t kDensityEnd = 18;
    if (jpeg.size() >= kDensityEnd)
        std::fill(jpeg.begin() + kDensityFirst, jpeg.begin() + kDensityEnd, 0);
}

// Checks that cjpeg at CjpegOptions writes what the job writes for the set's first picture.
void CheckCjpegBytes(const fs::path& in, const fs::path& scratch, const Settings& settings)
{
    const std::vector<fs::path> sources = FindPictures(in);
    if (sources.empty())
        throw std::runtime_error("no picture in " + in.string());
    fs::remove_all(scratch);
    fs::create_directories(scratch / "cjpeg");
    EncoderSettings encoder;
    encoder.ProgressiveEncoding = settings.progressive;
    encoder.Quality = static_cast<std::uint8_t>(settings.quality);
    const fs::path jobOutput = scratch / "job.jpg";
    ConversionStep step(encoder);
    const OutputDirectory outDir(scratch.string());
    PreparedOutput prepared =
        step.PrepareBitmapFile(sources.front().string(), outDir, jobOutput.string(), {});
    PublishPreparedOutput(prepared);
    RunCjpegShards(in, {sources.front()}, scratch / "cjpeg", settings, 1);
    std::vector<std::uint8_t> job = FileBytes(jobOutput);
    std::vector<std::uint8_t> cjpeg =
        FileBytes(scratch / "cjpeg" / sources.front().stem().concat(".jpg"));
    MaskJfifDensity(job);
    MaskJfifDensity(cjpeg);
    fs::remove_all(scratch);
    if (job != cjpeg)
        throw std::runtime_error("cjpeg's bytes differ from the job's for " +
                                 sources.front().string());
}

// ---- the job -------------------------------------------------------------------------------

class FailureWindow : public ConvertNotices {
public:
    bool failed = false;
    std::string failure;
    void Progress() override {}
    void done() override {}
    void JobFailed(const JobFailure& f) override
    {
        failed = true;
        failure = f.source + ": " + f.message;
    }
};

void RunJob(const fs::path& in, const fs::path& out, const Settings& settings, unsigned threads)
{
    FailureWindow window;
    JobMainLoop loop;
    Convert& job = NewConverter(window);
    job.InDir = in.string();
    job.OutDir = out.string();
    job.SetLowestPriority();
    job.Greyscale = false;
    job.ProgressiveEncoding = settings.progressive;
    job.Smoothing = false;
    job.Quality = static_cast<std::uint8_t>(settings.quality);
    job.EncoderThreads = threads;
    job.Start();
    loop.Run(job);
    if (window.failed)
        throw std::runtime_error("job failed: " + window.failure);
}

// ---- measuring -----------------------------------------------------------------------------

// A fresh output directory for every run, beside the set's input: a directory that once held
// many entries stays large, and the last run's writes must not be pending when the next starts.
class OutputDirectories {
public:
    explicit OutputDirectories(fs::path root) : root_(std::move(root)) { fs::remove_all(root_); }
    ~OutputDirectories()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    OutputDirectories(const OutputDirectories&) = delete;
    OutputDirectories& operator=(const OutputDirectories&) = delete;

    // Removes the last run's directory, syncs that removal, and returns a new empty directory.
    fs::path Fresh()
    {
        fs::remove_all(root_);
        fs::create_directories(root_);
        SyncFileSystemOf(root_);
        const fs::path dir = root_ / ("run" + std::to_string(++runs_));
        fs::create_directory(dir);
        return dir;
    }

private:
    fs::path root_;
    int runs_ = 0;
};

std::size_t CountEntries(const fs::path& dir)
{
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Run>
double Seconds(Run run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

enum Column {
    kJob,
    kJobNoSync,
    kBare,
    kBareThreads,
    kBareFdatasync,
    kBareSyncfs,
    kCjpeg,
    kColumns
};

using Times = std::array<double, kColumns>;

// One run of one column into out.
void RunColumn(Column column, const fs::path& in, const fs::path& out, const Settings& settings,
               unsigned jobThreads, unsigned bareThreads)
{
    switch (column) {
    case kJob:
    case kJobNoSync:
        SetSyncsReachTheSystem(column == kJob);
        RunJob(in, out, settings, jobThreads);
        SetSyncsReachTheSystem(true);
        break;
    case kBare: RunBareLoop(in, out, settings, bareThreads, BareSync::kNone); break;
    case kBareThreads: RunBareThreads(in, out, settings, bareThreads); break;
    case kBareFdatasync:
        RunBareLoop(in, out, settings, bareThreads, BareSync::kFdatasyncEach);
        break;
    case kBareSyncfs: RunBareLoop(in, out, settings, bareThreads, BareSync::kOneSyncfs); break;
    case kCjpeg: RunCjpeg(in, out, settings, bareThreads); break;
    case kColumns: break;
    }
}

// Medians of repeat runs of each of the columns, taking turns at going first: the job with
// jobThreads encoder threads, the other sides on bareThreads. Each run must write one output
// per picture. Columns not run stay 0.
Times TimeColumns(const fs::path& in, OutputDirectories& outputs, const Settings& settings,
                  unsigned jobThreads, unsigned bareThreads, const std::vector<Column>& columns,
                  int repeat, std::size_t pictures)
{
    std::array<std::vector<double>, kColumns> times;
    for (int i = 0; i < repeat; ++i) {
        for (std::size_t turn = 0; turn < columns.size(); ++turn) {
            const Column column = columns[(turn + std::size_t(i)) % columns.size()];
            const fs::path out = outputs.Fresh();
            times[column].push_back(
                Seconds([&] { RunColumn(column, in, out, settings, jobThreads, bareThreads); }));
            const std::size_t written = CountEntries(out);
            if (written != pictures)
                throw std::runtime_error("a run wrote " + std::to_string(written) + " files for " +
                                         std::to_string(pictures) + " pictures");
        }
    }
    Times medians{};
    for (const Column column : columns)
        medians[column] = Median(times[column]);
    return medians;
}

std::string Ratio(double numerator, double denominator)
{
    char text[32];
    std::snprintf(text, sizeof text, "x%.3f", numerator / denominator);
    return text;
}

void PrintScalingHeader()
{
    std::printf("%-8s %8s %9s %-16s %3s %8s %10s %8s %12s %14s %11s %8s %10s %9s %8s %8s\n", "set",
                "pictures", "size", "settings", "P", "job", "job-nosync", "bare", "bare-threads",
                "bare+fdatasync", "bare+syncfs", "Pxcjpeg", "job/syncfs", "job/cjpeg", "job/bare",
                "speed-up");
    std::fflush(stdout);
}

// Rows of the scaling table: for each thread count, the job and every limit side by side, and
// how the job scales from one thread.
void MeasureScaling(const fs::path& corpus, const CorpusSet& set, const char* label,
                    const Settings& settings, const std::vector<unsigned>& threadCounts, int repeat)
{
    const fs::path in = EnsureCorpus(corpus, set);
    CheckCjpegBytes(in, SetDirectory(corpus, set) / "check", settings);
    OutputDirectories outputs(SetDirectory(corpus, set) / "out");
    // For small pictures the bare loop waits for no disk while the job does: job / bare says
    // little there.
    const bool photoSet = set.name == "photo";
    const std::vector<Column> columns = {kJob,           kJobNoSync,  kBare, kBareThreads,
                                         kBareFdatasync, kBareSyncfs, kCjpeg};
    const std::string size = std::to_string(set.width) + "x" + std::to_string(set.height);
    const std::string settingsText = "q" + std::to_string(settings.quality) +
                                     (settings.progressive ? " progressive" : " baseline");
    double oneThreadJob = 0;
    for (const unsigned threads : threadCounts) {
        const Times t = TimeColumns(in, outputs, settings, threads, threads, columns, repeat,
                                    std::size_t(set.pictures));
        if (threads == 1)
            oneThreadJob = t[kJob];
        std::printf(
            "%-8s %8d %9s %-16s %3u %8.3f %10.3f %8.3f %12.3f %14.3f %11.3f %8.3f %10s %9s %8s "
            "%8s\n",
            label, set.pictures, size.c_str(), settingsText.c_str(), threads, t[kJob],
            t[kJobNoSync], t[kBare], t[kBareThreads], t[kBareFdatasync], t[kBareSyncfs], t[kCjpeg],
            Ratio(t[kJob], t[kBareSyncfs]).c_str(), Ratio(t[kJob], t[kCjpeg]).c_str(),
            photoSet ? Ratio(t[kJob], t[kBare]).c_str() : "-",
            Ratio(oneThreadJob, t[kJob]).c_str());
        std::fflush(stdout);
    }
}

// Runs one kind of run in a fresh child process and returns its peak resident memory in KiB.
long PeakKiB(const char* kind, const fs::path& in, OutputDirectories& outputs,
             const Settings& settings, unsigned threads)
{
    const fs::path out = outputs.Fresh();
    const std::string quality = std::to_string(settings.quality);
    const std::string progressive = settings.progressive ? "1" : "0";
    const std::string threadText = std::to_string(threads);
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", "bench_job", "--child", kind, in.c_str(), out.c_str(),
              quality.c_str(), progressive.c_str(), threadText.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string("child run failed: ") + kind);
    return usage.ru_maxrss;
}

// The big picture: time and peak memory of the job (every processor) against the one-thread
// bare loop.
void MeasureBig(const fs::path& corpus, const CorpusSet& set, unsigned threads, int repeat)
{
    const Settings settings;
    const fs::path in = EnsureCorpus(corpus, set);
    OutputDirectories outputs(SetDirectory(corpus, set) / "out");
    const Times t = TimeColumns(in, outputs, settings, threads, 1, {kJob, kJobNoSync, kBare},
                                repeat, std::size_t(set.pictures));
    const long jobPeak = PeakKiB("job", in, outputs, settings, threads);
    const long barePeak = PeakKiB("bare", in, outputs, settings, 1);
    std::printf(
        "%-8s %5d files %5dx%-5d job %7.3f s  one-thread bare %7.3f s  time x%.3f  "
        "peak job %8ld KiB  bare %8ld KiB  memory x%.3f  without syncs %7.3f s  syncs x%.3f\n",
        set.name.c_str(), set.pictures, set.width, set.height, t[kJob], t[kBare],
        t[kJob] / t[kBare], jobPeak, barePeak, double(jobPeak) / double(barePeak), t[kJobNoSync],
        t[kJob] / t[kJobNoSync]);
    std::fflush(stdout);
}

// Many big pictures: the job's peak memory against its budget plus one file.
void MeasureBudget(const fs::path& corpus, const CorpusSet& set, unsigned threads)
{
    const Settings settings;
    const fs::path in = EnsureCorpus(corpus, set);
    OutputDirectories outputs(SetDirectory(corpus, set) / "out");
    EncoderSettings encoder;
    encoder.ProgressiveEncoding = settings.progressive;
    encoder.Quality = static_cast<std::uint8_t>(settings.quality);
    const std::uint64_t oneFile = EncodingMemoryEstimate(set.width, set.height, encoder);
    const std::uint64_t budget = EncodingBudget();
    const long jobPeak = PeakKiB("job", in, outputs, settings, threads);
    const long barePeak = PeakKiB("bare", in, outputs, settings, threads);
    const double limitKiB = double(budget + oneFile) / 1024.0;
    std::printf(
        "%-8s %5d files %5dx%-5d P=%u  peak job %9ld KiB  budget + one file %9.0f KiB  (x%.3f)  "
        "parallel bare %9ld KiB\n",
        set.name.c_str(), set.pictures, set.width, set.height, threads, jobPeak, limitKiB,
        double(jobPeak) / limitKiB, barePeak);
    std::fflush(stdout);
}

std::vector<unsigned> ParseThreadList(const std::string& text)
{
    std::vector<unsigned> counts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const int value = std::atoi(text.substr(start, comma - start).c_str());
        if (value > 0)
            counts.push_back(static_cast<unsigned>(value));
        start = comma + 1;
    }
    return counts;
}

int Usage()
{
    std::fputs("usage: bench_job [--quick] [--corpus DIR] [--repeat N] "
               "[--sets photo,photo75,small,tiny,tiny90k,big,big30] [--threads 1,2,4,...]\n",
               stderr);
    return 2;
}

bool Wanted(const std::string& sets, const std::string& name)
{
    return ("," + sets + ",").find("," + name + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv)
{
    // As the programs start, before any thread.
    PrepareProcessForJobs();
    if (argc == 8 && std::strcmp(argv[1], "--child") == 0) {
        const bool job = std::strcmp(argv[2], "job") == 0;
        const Settings settings{std::atoi(argv[5]), std::strcmp(argv[6], "1") == 0};
        const auto threads = static_cast<unsigned>(std::atoi(argv[7]));
        if (job)
            RunJob(argv[3], argv[4], settings, threads);
        else
            RunBareThreads(argv[3], argv[4], settings, threads);
        return CountEntries(argv[4]) > 0 ? 0 : 1;
    }
    if (argc == 6 && std::strcmp(argv[1], "--bare-shard") == 0)
        return RunBareShard(argv[2], Settings{std::atoi(argv[3]), std::strcmp(argv[4], "1") == 0},
                            std::strcmp(argv[5], "1") == 0 ? bench_corpus::OutputSync::kDataSync
                                                           : bench_corpus::OutputSync::kNone);
    bool quick = false;
    fs::path corpus = QUILLMERE_BENCH_CORPUS;
    int repeat = 3;
    std::string sets = "photo,photo75,small,tiny,tiny90k,big,big30";
    const unsigned processors = UsableProcessors();
    std::vector<unsigned> threadCounts = {1, 2, 4, processors};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick")
            quick = true;
        else if (arg == "--corpus" && i + 1 < argc)
            corpus = argv[++i];
        else if (arg == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--sets" && i + 1 < argc)
            sets = argv[++i];
        else if (arg == "--threads" && i + 1 < argc)
            threadCounts = ParseThreadList(argv[++i]);
        else
            return Usage();
    }
    if (threadCounts.empty())
        return Usage();
    threadCounts.push_back(1);  // the one-thread row, and the base of the speed-up
    std::sort(threadCounts.begin(), threadCounts.end());
    threadCounts.erase(std::unique(threadCounts.begin(), threadCounts.end()), threadCounts.end());
    const int divisor = quick ? 10 : 1;
    const CorpusSet photo{"photo", 100 / divisor, 0, 1, 1920, 1080};
    const CorpusSet small{"small", 5000 / divisor, 0, 50 / divisor, 16, 16};
    const CorpusSet tiny{"tiny", 4500 / divisor, 500 / divisor, 50 / divisor, 16, 16};
    const CorpusSet tiny90k{"tiny90k", 90000 / divisor, 0, 90, 16, 16};
    const CorpusSet big{"big", 1, 0, 1, quick ? 3800 : 12000, quick ? 2530 : 8000};
    const CorpusSet big30{"big30", 30, 0, 1, big.width, big.height, true};
    std::printf(
        "job benchmark on %u processors: median of %d runs each, side by side, converting threads at "
        "nice %d, outputs under %s\n"
        "yardstick: bare, bare+fdatasync and bare+syncfs are P independent processes over P shards "
        "(file i in shard i mod P), as ../shared/perf/par.sh measures its limits; bare-threads is "
        "the same loop as P threads of one process\n",
        processors, repeat, kLowestNice, corpus.c_str());
    try {
        const bool scaling = Wanted(sets, "photo") || Wanted(sets, "photo75") ||
                             Wanted(sets, "small") || Wanted(sets, "tiny") ||
                             Wanted(sets, "tiny90k");
        if (scaling)
            PrintScalingHeader();
        if (Wanted(sets, "photo"))
            MeasureScaling(corpus, photo, "photo", Settings{100, true}, threadCounts, repeat);
        if (Wanted(sets, "photo75"))
            MeasureScaling(corpus, photo, "photo75", Settings{75, false}, threadCounts, repeat);
        if (Wanted(sets, "small"))
            MeasureScaling(corpus, small, "small", Settings{}, threadCounts, repeat);
        if (Wanted(sets, "tiny"))
            MeasureScaling(corpus, tiny, "tiny", Settings{}, threadCounts, repeat);
        if (Wanted(sets, "tiny90k"))
            MeasureScaling(corpus, tiny90k, "tiny90k", Settings{}, threadCounts, repeat);
        if (Wanted(sets, "big"))
            MeasureBig(corpus, big, threadCounts.back(), repeat);
        if (Wanted(sets, "big30"))
            MeasureBudget(corpus, big30, threadCounts.back());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_job: %s\n", error.what());
        return 1;
    }
    return 0;
}
