// The job benchmark: real conversion jobs through Convert, their notices served by a small
// main loop, timed beside a parallel bare loop in the same process: P threads that take the
// same files from one shared queue, read each whole and encode it with libjpeg at the same
// settings. The job runs with P encoder threads (1: the worker converts each file itself).
// Every thread that converts runs at nice 19 on both sides (the bare loop's threads, the job's
// worker and its encoder threads), so other load on the machine slows both alike. The job's
// main loop, which serves its notices as the window's event loop does, runs at the caller's
// priority and watches for the next notice up to 100 us before it sleeps; the bare loop has
// no notices and no such thread.
// The job is also timed with its outputs not synced (SetOutputSyncs), for the cost of the syncs
// alone: the one column where the job does what the bare loop does not, wait for the disk.
// Peak memory is measured in fresh child processes, one per run.
//
// Corpora, generated once under the corpus directory (bench/corpus/job by default):
//   photo  100 photo-like 24-bit pictures of 1920 x 1080, at the settings dialog's defaults
//          (colour, progressive, quality 100) and at quality 75 baseline
//   small  5,000 pictures of 16 x 16 in 50 directories
//   big    one picture of 12000 x 8000: time and peak memory against the one-thread bare loop
//   big30  the big picture under 30 names (hard links): peak memory against the job's memory
//          budget plus one file
// --quick makes each set ten times smaller (the big one ten times fewer pixels).
//
// Usage: bench_job [--quick] [--corpus DIR] [--repeat N] [--sets photo,photo75,small,big,big30]
//                  [--threads 1,2,4,...]   (default: 1, 2, 4 and every processor)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "Conversion.h"
#include "ConvertThread.h"
#include "Corpus.h"
#include "JobMainLoop.h"
#include "OutputFile.h"
#include "UsableMemory.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLowestNice = 19;

struct Settings {
    int quality = 100;
    bool progressive = true;
};

struct CorpusSet {
    std::string name;
    int files;
    int directories;
    int width;
    int height;
    bool links = false;  // one picture under every name
};

// ---- corpus generation ---------------------------------------------------------------------

fs::path SetDirectory(const fs::path& corpus, const CorpusSet& set)
{
    return corpus / (set.name + "-" + std::to_string(set.files) + "x" + std::to_string(set.width) +
                     "x" + std::to_string(set.height));
}

// Generates the set unless a complete copy is already there; returns its input directory.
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
    for (int i = 0; i < set.files; ++i) {
        fs::path where = in;
        if (set.directories > 1) {
            where /= "dir" + std::to_string(i % set.directories);
            fs::create_directories(where);
        }
        const fs::path path = where / ("picture" + std::to_string(i) + ".bmp");
        if (set.links && i > 0)
            fs::create_hard_link(in / "picture0.bmp", path);
        else
            bench_corpus::WritePhotoLikeBmp(path, set.width, set.height, unsigned(i + 1));
    }
    std::ofstream(dir / "complete") << "ok\n";
    return in;
}

// ---- the parallel bare loop ------------------------------------------------------------------

bool EndsInBmp(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".bmp";
}

void SetLowestPriority()
{
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kLowestNice) != 0)
        throw std::runtime_error("setpriority failed");
}

// Finds every .bmp under in; then P threads at nice 19 take the files from one shared counter,
// each with a bare encoder of its own, and write the .jpg files into out.
std::size_t RunBareLoop(const fs::path& in, const fs::path& out, const Settings& settings, unsigned threads)
{
    std::vector<fs::path> sources;
    for (const auto& entry : fs::recursive_directory_iterator(in))
        if (entry.is_regular_file() && EndsInBmp(entry.path().filename().string()))
            sources.push_back(entry.path());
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

// ---- the job -------------------------------------------------------------------------------

class CountingWindow : public ConvertNotices {
public:
    std::size_t progress = 0;
    bool failed = false;
    std::string failure;
    void Progress() override { ++progress; }
    void done() override {}
    void JobFailed(const JobFailure& f) override
    {
        failed = true;
        failure = f.source + ": " + f.message;
    }
};

std::size_t RunJob(const fs::path& in, const fs::path& out, const Settings& settings, unsigned threads)
{
    CountingWindow window;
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
    return window.progress;
}

// ---- measuring -----------------------------------------------------------------------------

void EmptyDirectory(const fs::path& dir)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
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

// Runs one kind of run in a fresh child process and returns its peak resident memory in KiB.
long PeakKiB(const char* kind, const fs::path& in, const fs::path& out, const Settings& settings,
             unsigned threads)
{
    EmptyDirectory(out);
    const std::string quality = std::to_string(settings.quality);
    const std::string progressive = settings.progressive ? "1" : "0";
    const std::string threadText = std::to_string(threads);
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", "bench_job", "--child", kind, in.c_str(), out.c_str(), quality.c_str(),
              progressive.c_str(), threadText.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string("child run failed: ") + kind);
    return usage.ru_maxrss;
}

struct Timing {
    double job = 0;
    double jobWithoutSyncs = 0;
    double bare = 0;
};

// Medians of repeat runs of each side, taking turns at going first: the job with jobThreads
// encoder threads, the same job with its outputs not synced, and the bare loop on bareThreads.
Timing TimeBothSides(const fs::path& in, const fs::path& out, const Settings& settings, unsigned jobThreads,
                     unsigned bareThreads, int repeat, std::size_t& files)
{
    constexpr int kSides = 3;
    std::vector<double> times[kSides];
    for (int i = 0; i < repeat; ++i) {
        for (int turn = 0; turn < kSides; ++turn) {
            EmptyDirectory(out);
            const int side = (turn + i) % kSides;
            if (side == 2) {
                times[side].push_back(Seconds([&] { RunBareLoop(in, out, settings, bareThreads); }));
                continue;
            }
            SetOutputSyncs(side == 0);
            times[side].push_back(Seconds([&] { files = RunJob(in, out, settings, jobThreads); }));
            SetOutputSyncs(true);
        }
    }
    EmptyDirectory(out);
    return {Median(times[0]), Median(times[1]), Median(times[2])};
}

// One table: for each thread count, job and parallel bare loop side by side, and how the job
// scales from one thread.
void MeasureScaling(const fs::path& corpus, const CorpusSet& set, const char* label, const Settings& settings,
                    const std::vector<unsigned>& threadCounts, int repeat)
{
    const fs::path in = EnsureCorpus(corpus, set);
    const fs::path out = SetDirectory(corpus, set) / "out";
    double oneThreadJob = 0;
    for (const unsigned threads : threadCounts) {
        std::size_t files = 0;
        const Timing t = TimeBothSides(in, out, settings, threads, threads, repeat, files);
        if (threads == threadCounts.front())
            oneThreadJob = t.job;
        std::printf("%-8s %5zu files %5dx%-5d q%-3d %-11s P=%-2u job %7.3f s  bare %7.3f s  time x%.3f  "
                    "job speed-up from P=%u x%.2f  without syncs %7.3f s  syncs x%.3f\n",
                    label, files, set.width, set.height, settings.quality,
                    settings.progressive ? "progressive" : "baseline", threads, t.job, t.bare, t.job / t.bare,
                    threadCounts.front(), oneThreadJob / t.job, t.jobWithoutSyncs, t.job / t.jobWithoutSyncs);
        std::fflush(stdout);
    }
}

// The big picture: time and peak memory of the job (every processor) against the one-thread
// bare loop.
void MeasureBig(const fs::path& corpus, const CorpusSet& set, unsigned threads, int repeat)
{
    const Settings settings;
    const fs::path in = EnsureCorpus(corpus, set);
    const fs::path out = SetDirectory(corpus, set) / "out";
    std::size_t files = 0;
    const Timing t = TimeBothSides(in, out, settings, threads, 1, repeat, files);
    const double job = t.job;
    const double bare = t.bare;
    const long jobPeak = PeakKiB("job", in, out, settings, threads);
    const long barePeak = PeakKiB("bare", in, out, settings, 1);
    EmptyDirectory(out);
    std::printf("%-8s %5zu files %5dx%-5d job %7.3f s  one-thread bare %7.3f s  time x%.3f  "
                "peak job %8ld KiB  bare %8ld KiB  memory x%.3f  without syncs %7.3f s  syncs x%.3f\n",
                set.name.c_str(), files, set.width, set.height, job, bare, job / bare, jobPeak,
                barePeak, double(jobPeak) / double(barePeak), t.jobWithoutSyncs, job / t.jobWithoutSyncs);
    std::fflush(stdout);
}

// Many big pictures: the job's peak memory against its budget plus one file.
void MeasureBudget(const fs::path& corpus, const CorpusSet& set, unsigned threads)
{
    const Settings settings;
    const fs::path in = EnsureCorpus(corpus, set);
    const fs::path out = SetDirectory(corpus, set) / "out";
    EncoderSettings encoder;
    encoder.ProgressiveEncoding = settings.progressive;
    encoder.Quality = static_cast<std::uint8_t>(settings.quality);
    const std::uint64_t oneFile = EncodingMemoryEstimate(set.width, set.height, encoder);
    const std::uint64_t budget = EncodingBudget();
    const long jobPeak = PeakKiB("job", in, out, settings, threads);
    const long barePeak = PeakKiB("bare", in, out, settings, threads);
    EmptyDirectory(out);
    const double limitKiB = double(budget + oneFile) / 1024.0;
    std::printf("%-8s %5d files %5dx%-5d P=%u  peak job %9ld KiB  budget + one file %9.0f KiB  (x%.3f)  "
                "parallel bare %9ld KiB\n",
                set.name.c_str(), set.files, set.width, set.height, threads, jobPeak, limitKiB,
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
               "[--sets photo,photo75,small,big,big30] [--threads 1,2,4,...]\n",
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
    if (argc == 8 && std::strcmp(argv[1], "--child") == 0) {
        const bool job = std::strcmp(argv[2], "job") == 0;
        const Settings settings{std::atoi(argv[5]), std::strcmp(argv[6], "1") == 0};
        const auto threads = static_cast<unsigned>(std::atoi(argv[7]));
        const std::size_t files =
            job ? RunJob(argv[3], argv[4], settings, threads) : RunBareLoop(argv[3], argv[4], settings, threads);
        return files > 0 ? 0 : 1;
    }
    bool quick = false;
    fs::path corpus = QUILLMERE_BENCH_CORPUS;
    int repeat = 3;
    std::string sets = "photo,photo75,small,big,big30";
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
    std::sort(threadCounts.begin(), threadCounts.end());
    threadCounts.erase(std::unique(threadCounts.begin(), threadCounts.end()), threadCounts.end());
    if (threadCounts.empty())
        return Usage();
    const int divisor = quick ? 10 : 1;
    const CorpusSet photo{"photo", 100 / divisor, 1, 1920, 1080};
    const CorpusSet small{"small", 5000 / divisor, 50 / divisor, 16, 16};
    const CorpusSet big{"big", 1, 1, quick ? 3800 : 12000, quick ? 2530 : 8000};
    const CorpusSet big30{"big30", 30, 1, big.width, big.height, true};
    std::printf("job benchmark on %u processors: median of %d runs each, side by side, converting threads at "
                "nice %d\n",
                processors, repeat, kLowestNice);
    try {
        if (Wanted(sets, "photo"))
            MeasureScaling(corpus, photo, "photo", Settings{100, true}, threadCounts, repeat);
        if (Wanted(sets, "photo75"))
            MeasureScaling(corpus, photo, "photo", Settings{75, false}, threadCounts, repeat);
        if (Wanted(sets, "small"))
            MeasureScaling(corpus, small, "small", Settings{100, true}, threadCounts, repeat);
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
