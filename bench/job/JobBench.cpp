// The job benchmark: real conversion jobs through Convert, their notices served by a small
// main loop, timed beside a bare loop in the same process that reads the same files and
// encodes them with libjpeg at the same settings (colour, progressive, quality 100: the
// settings dialog's defaults). Peak memory is measured in fresh child processes, one per run.
//
// Corpora, generated once under the corpus directory (bench/corpus/job by default):
//   photo  100 photo-like 24-bit pictures of 1920 x 1080
//   small  5,000 pictures of 16 x 16 in 50 directories
//   big    one picture of 12000 x 8000
// --quick makes each set ten times smaller (the big one ten times fewer pixels).
// Beside the two, "step alone" is the scan and the conversion step run on the main thread
// without a worker: what the job costs beyond it is the worker and its notices. The bare loop
// and the step loop run on a thread at nice 19 like the job's worker, so that other load on
// the machine slows every side alike.
//
// Usage: bench_job [--quick] [--corpus DIR] [--repeat N] [--sets photo,small,big]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

#include "Conversion.h"
#include "BareEncoder.h"
#include "Corpus.h"
#include "ConvertThread.h"
#include "SourceScan.h"
#include "JobMainLoop.h"

namespace fs = std::filesystem;

namespace {

constexpr int kQuality = 100;
constexpr bool kProgressive = true;

struct CorpusSet {
    std::string name;
    int files;
    int directories;
    int width;
    int height;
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
        bench_corpus::WritePhotoLikeBmp(where / ("picture" + std::to_string(i) + ".bmp"), set.width, set.height,
                          unsigned(i + 1));
    }
    std::ofstream(dir / "complete") << "ok\n";
    return in;
}

// ---- the bare loop ---------------------------------------------------------------------------

bool EndsInBmp(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".bmp";
}

// Finds every .bmp under in, reads each whole, encodes it and writes the .jpg into out.
std::size_t RunBareLoop(const fs::path& in, const fs::path& out)
{
    bench_corpus::BareEncoder encoder(kQuality, kProgressive);
    std::size_t converted = 0;
    for (const auto& entry : fs::recursive_directory_iterator(in)) {
        if (!entry.is_regular_file() || !EndsInBmp(entry.path().filename().string()))
            continue;
        encoder.Convert(entry.path(), out / entry.path().stem().concat(".jpg"));
        ++converted;
    }
    return converted;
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

std::size_t RunJob(const fs::path& in, const fs::path& out)
{
    CountingWindow window;
    JobMainLoop loop;
    Convert& job = NewConverter(window);
    job.InDir = in.string();
    job.OutDir = out.string();
    job.SetLowestPriority();
    job.Greyscale = false;
    job.ProgressiveEncoding = kProgressive;
    job.Smoothing = false;
    job.Quality = kQuality;
    job.Start();
    loop.Run(job);
    if (window.failed)
        throw std::runtime_error("job failed: " + window.failure);
    return window.progress;
}

// The job's own work without the job: the scan and the conversion step on the calling thread.
// Tells the cost of the worker and its notices apart from the cost of the conversion step.
std::size_t RunStepLoop(const fs::path& in, const fs::path& out)
{
    EncoderSettings settings;
    settings.ProgressiveEncoding = kProgressive;
    settings.Quality = kQuality;
    ConversionStep step(settings);
    std::size_t converted = 0;
    for (const std::string& source : CollectBmpFiles(in.string())) {
        step.ConvertBitmapFile(source, OutputFileName(source, out.string()));
        ++converted;
    }
    return converted;
}

// ---- measuring -----------------------------------------------------------------------------

// Runs a loop on a thread of its own at the job's priority (nice 19), so that every side of
// the comparison competes with the rest of the machine on the same terms.
template <typename Loop>
std::size_t AtLowestPriority(Loop loop)
{
    std::size_t result = 0;
    std::exception_ptr error;
    std::thread runner([&] {
        try {
            if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19) != 0)
                throw std::runtime_error("setpriority failed");
            result = loop();
        } catch (...) {
            error = std::current_exception();
        }
    });
    runner.join();
    if (error)
        std::rethrow_exception(error);
    return result;
}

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
long PeakKiB(const char* kind, const fs::path& in, const fs::path& out)
{
    EmptyDirectory(out);
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", "bench_job", "--child", kind, in.c_str(), out.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string("child run failed: ") + kind);
    return usage.ru_maxrss;
}

void MeasureSet(const fs::path& corpus, const CorpusSet& set, int repeat)
{
    const fs::path in = EnsureCorpus(corpus, set);
    const fs::path out = SetDirectory(corpus, set) / "out";
    std::vector<double> jobTimes;
    std::vector<double> bareTimes;
    std::vector<double> stepTimes;
    std::size_t files = 0;
    for (int i = 0; i < repeat; ++i) {
        // Rotate the order so that no side always runs on a warmer cache.
        for (int turn = 0; turn < 3; ++turn) {
            EmptyDirectory(out);
            switch ((turn + i) % 3) {
            case 0: jobTimes.push_back(Seconds([&] { files = RunJob(in, out); })); break;
            case 1:
                bareTimes.push_back(
                    Seconds([&] { AtLowestPriority([&] { return RunBareLoop(in, out); }); }));
                break;
            default:
                stepTimes.push_back(
                    Seconds([&] { AtLowestPriority([&] { return RunStepLoop(in, out); }); }));
                break;
            }
        }
    }
    const double job = Median(jobTimes);
    const double bare = Median(bareTimes);
    const double step = Median(stepTimes);
    const long jobPeak = PeakKiB("job", in, out);
    const long barePeak = PeakKiB("bare", in, out);
    EmptyDirectory(out);
    std::printf("%-6s %5zu files %5dx%-5d  job %7.3f s  bare %7.3f s  time x%.3f  "
                "(step alone %7.3f s, x%.3f)  peak job %7ld KiB  bare %7ld KiB  memory x%.3f\n",
                set.name.c_str(), files, set.width, set.height, job, bare, job / bare, step,
                step / bare, jobPeak, barePeak, double(jobPeak) / double(barePeak));
    std::fflush(stdout);
}

int Usage()
{
    std::fputs("usage: bench_job [--quick] [--corpus DIR] [--repeat N] [--sets photo,small,big]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        const bool job = std::strcmp(argv[2], "job") == 0;
        const std::size_t files =
            job ? RunJob(argv[3], argv[4])
                : AtLowestPriority([&] { return RunBareLoop(argv[3], argv[4]); });
        return files > 0 ? 0 : 1;
    }
    bool quick = false;
    fs::path corpus = QUILLMERE_BENCH_CORPUS;
    int repeat = 3;
    std::string sets = "photo,small,big";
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
        else
            return Usage();
    }
    const int divisor = quick ? 10 : 1;
    const std::vector<CorpusSet> all = {
        {"photo", 100 / divisor, 1, 1920, 1080},
        {"small", 5000 / divisor, 50 / divisor, 16, 16},
        {"big", 1, 1, quick ? 3800 : 12000, quick ? 2530 : 8000},
    };
    std::printf("job benchmark: quality %d, %s; median of %d runs each, side by side\n", kQuality,
                kProgressive ? "progressive" : "baseline", repeat);
    try {
        for (const CorpusSet& set : all)
            if (("," + sets + ",").find("," + set.name + ",") != std::string::npos)
                MeasureSet(corpus, set, repeat);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_job: %s\n", error.what());
        return 1;
    }
    return 0;
}
