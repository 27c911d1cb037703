// convert-job: runs one conversion job from the command line, for benchmarks and scripted
// checks. The job is set up exactly as the main window's Start does it, with the settings
// dialog's defaults (colour, progressive, no smoothing, quality 100) unless an option says
// otherwise, and its notices are served by a main loop of its own. --threads N sets the number
// of encoder threads (1: none, the worker converts each file itself), for the benchmarks'
// scaling figures; without it the job uses one per processor, as the application does.
// --memory-limit-mib M sets the job's memory budget as a memory limit of M MiB would set it.
//
// Output: one line per Progress holding only the percentage, then "done"; a job that ends on
// a failure adds "failed: SOURCE: MESSAGE" on standard error (SOURCE is the input directory
// when that cannot be read), or "job failed: MESSAGE" for a failure that no source caused
// (memory or a thread the job could not have, the final sync that makes the outputs' names
// durable). Then, on standard error, "skipped: PATH: REASON" for each
// directory of the tree that could not be read, "not followed: PATH: link to a directory" for
// each link to a directory that the walk passed over, and "replaced: OUTPUT: SOURCE" for each
// source whose output a later source of the job replaced, "temporary left: PATH: REASON" for
// each temporary file of the program that could not be removed, and "not durable: OUTDIR:
// REASON" once when the output's file system refused to sync. With --verbose, last, "one thread:
// REASON" when the job was to use encoder threads and could not have them, and "job thread: T
// us a file on a processor": the job thread's own time on a processor (its naming, its
// hand-offs, not its waits) over the files it reported, for the benchmarks. Standard output is
// line-buffered, so a pipe sees each percentage as it happens. SIGTERM, SIGINT and SIGHUP end the
// tool at once, as they end the application, leaving no temporary file. Exit status: 0 when every
// listed file was converted, 1 when the job ended on a failure or could not be started (memory
// included), 2 for bad arguments, 128 plus the signal's number when a signal ended it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "JobMainLoop.h"
#include "job/ConvertThread.h"
#include "job/JobPlan.h"
#include "system/EndSignals.h"

namespace {

constexpr int kExitConverted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSignalBase = 128;
constexpr unsigned kMaxQuality = 100;
constexpr unsigned kMaxThreads = 1024;
constexpr unsigned kMaxMemoryLimitMiB = 9999;

const char* const kUsage =
    "usage: convert-job [--quality Q] [--greyscale] [--baseline] [--smoothing] [--threads N] [--memory-limit-mib M] [--verbose] INDIR OUTDIR\n";

struct Options {
    bool greyscale = false;
    bool progressive = true;
    bool smoothing = false;
    unsigned quality = kMaxQuality;
    unsigned threads = 0;         // one per processor
    unsigned memoryLimitMiB = 0;  // the system's figure
    bool verbose = false;         // say why a job went without encoder threads
    std::string inDir;
    std::string outDir;
};

// A decimal number from low to high, nothing else: no sign, no space, at most four digits.
bool ParseNumber(const char* text, unsigned low, unsigned high, unsigned& number)
{
    constexpr std::size_t kMaxDigits = 4;
    if (*text == '\0' || std::strlen(text) > kMaxDigits)
        return false;
    unsigned value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + unsigned(*c - '0');
    }
    if (value < low || value > high)
        return false;
    number = value;
    return true;
}

// The value of the option at argv[i]: the next argument, a number from low to high.
bool ParseValue(int& i, int argc, char** argv, unsigned low, unsigned high, unsigned& number)
{
    return ++i < argc && ParseNumber(argv[i], low, high, number);
}

// The option at argv[i], with its value where it takes one.
bool ParseOption(const std::string& arg, int& i, int argc, char** argv, Options& options)
{
    if (arg == "--quality")
        return ParseValue(i, argc, argv, 0, kMaxQuality, options.quality);
    if (arg == "--threads")
        return ParseValue(i, argc, argv, 1, kMaxThreads, options.threads);
    if (arg == "--memory-limit-mib")
        return ParseValue(i, argc, argv, 1, kMaxMemoryLimitMiB, options.memoryLimitMiB);
    if (arg == "--greyscale")
        options.greyscale = true;
    else if (arg == "--baseline")
        options.progressive = false;
    else if (arg == "--smoothing")
        options.smoothing = true;
    else if (arg == "--verbose")
        options.verbose = true;
    else
        return false;
    return true;
}

bool ParseArguments(int argc, char** argv, Options& options)
{
    int positional = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (!ParseOption(arg, i, argc, argv, options))
                return false;
        } else if (positional < 2) {
            (positional++ == 0 ? options.inDir : options.outDir) = arg;
        } else {
            return false;
        }
    }
    return positional == 2;
}

// The line of a failure that no source caused.
void PrintJobFailure(const char* message)
{
    std::fprintf(stderr, "job failed: %s\n", message);
}

class PrintingWindow : public ConvertNotices {
public:
    bool failed = false;
    std::size_t files = 0;  // the Progress notices
    // The job thread's time on a processor, in nanoseconds, as it was at the last notice; 0
    // where the system does not say.
    std::uint64_t jobThreadNanoseconds = 0;

    void Progress() override
    {
        ++files;
        std::printf("%u\n", unsigned(Converter->Percent));
    }
    // The job thread waits in this notice, so its account is still there to read.
    void LastNotice(const Convert& job) override
    {
        const std::string path = "/proc/self/task/" + std::to_string(job.ThreadId()) + "/schedstat";
        if (std::FILE* file = std::fopen(path.c_str(), "r")) {
            unsigned long long onProcessor = 0;
            if (std::fscanf(file, "%llu", &onProcessor) == 1)
                jobThreadNanoseconds = onProcessor;
            std::fclose(file);
        }
    }
    void done() override { std::puts("done"); }
    void JobFailed(const JobFailure& failure) override
    {
        failed = true;
        std::fflush(stdout);
        if (failure.source.empty())
            PrintJobFailure(failure.message.c_str());
        else
            std::fprintf(stderr, "failed: %s: %s\n", failure.source.c_str(),
                         failure.message.c_str());
    }
    void JobReported(const JobReport& report) override
    {
        std::fflush(stdout);
        for (const SkippedDirectory& directory : report.skipped)
            std::fprintf(stderr, "skipped: %s: %s\n", directory.path.c_str(),
                         directory.reason.c_str());
        for (const std::string& link : report.notFollowed)
            std::fprintf(stderr, "not followed: %s: link to a directory\n", link.c_str());
        for (const ReplacedOutput& replaced : report.replaced)
            for (std::size_t i = 0; i + 1 < replaced.sources.size(); ++i)
                std::fprintf(stderr, "replaced: %s: %s\n", replaced.output.c_str(),
                             replaced.sources[i].c_str());
        for (const LeftTemporary& left : report.temporariesLeft)
            std::fprintf(stderr, "temporary left: %s: %s\n", left.path.c_str(),
                         left.reason.c_str());
        for (const JobReport::NotDurable& notDurable : report.notDurable)
            std::fprintf(stderr, "not durable: %s: %s\n", notDurable.directory.c_str(),
                         notDurable.reason.c_str());
    }
};

// Runs the job; returns the exit status.
int RunJob(const Options& options)
{
    EndSignals::Watch();
    PrintingWindow window;
    JobMainLoop loop;
    Convert& job = NewConverter(window);
    job.InDir = options.inDir;
    job.OutDir = options.outDir;
    job.SetLowestPriority();
    job.Greyscale = options.greyscale;
    job.ProgressiveEncoding = options.progressive;
    job.Smoothing = options.smoothing;
    job.Quality = static_cast<std::uint8_t>(options.quality);
    job.EncoderThreads = options.threads;
    job.MemoryLimit = std::uint64_t{options.memoryLimitMiB} << 20;
    job.Start();
    if (const int signal = loop.Run(job, true)) {
        // As the application ends: the running job is left to end with the process.
        AbandonRunningJob();
        std::fflush(stdout);
        return kExitSignalBase + signal;
    }
    std::fflush(stdout);
    if (options.verbose && !job.WhyAlone().empty())
        std::fprintf(stderr, "one thread: %s\n", job.WhyAlone().c_str());
    if (options.verbose && window.files > 0 && window.jobThreadNanoseconds > 0)
        std::fprintf(stderr, "job thread: %.1f us a file on a processor\n",
                     double(window.jobThreadNanoseconds) / 1e3 / double(window.files));
    return window.failed ? kExitFailed : kExitConverted;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PrepareProcessForJobs();
    try {
        Options options;
        if (!ParseArguments(argc, argv, options)) {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
        return RunJob(options);
    } catch (const std::bad_alloc&) {
        PrintJobFailure("Not enough memory to start the conversion job");
    } catch (const std::exception& error) {
        PrintJobFailure(error.what());
    }
    return kExitFailed;
}
