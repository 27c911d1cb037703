// The conversion job's worker: the thread body ConvertFiles, the percentage it publishes, the
// report of a job that ends on a failure (an input directory that cannot be searched is one,
// and memory that cannot be had reads as such), the end-of-job report of what was passed over
// or replaced, and the bookkeeping of Converter. The files themselves are found by SourceScan
// and converted by ConversionStep; the window is reached only through ConvertNotices.
#include "ConvertThread.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Conversion.h"
#include "EncoderPool.h"
#include "Errors.h"
#include "OutputFile.h"
#include "Percent.h"
#include "SourceScan.h"
#include "thread/MainThreadCalls.h"

#include <sys/resource.h>

Convert* Converter = nullptr;

Convert::Convert(ConvertNotices& window) : window_(window) {}

Convert::~Convert() = default;

void Convert::Execute()
{
    ConvertFiles();
}

void Convert::NameThread()
{
    SetCurrentThreadName("ConvertThread");
}

namespace {

// Files handed to the encoder threads beyond the one the worker saves next, per thread: enough
// to keep every thread busy while the worker saves and notifies. Each prepared file may hold a
// descriptor open until it is published, and each encoder thread one more for its source, so
// the files in flight, and the threads, take at most a quarter of the open-file limit.
constexpr std::size_t kLookAheadPerThread = 4;
constexpr std::size_t kMaxLookAhead = 256;
constexpr rlim_t kShareOfOpenFiles = 4;

// In progressive mode each encoder thread may keep its last picture in memory until its next
// file, as a one-thread job does, if it takes at most this share of the budget per thread.
// libjpeg frees the whole picture's coefficients beside it; while the picture stays, the
// allocator keeps that memory for the next file instead of handing it back to the system and
// faulting it in afresh, which costs several per cent of the encoding. In baseline mode there
// are no such coefficients, and the picture's own memory is reused best when it goes at once.
// So much of the budget is set aside for what the threads keep; larger pictures go at once.
constexpr std::uint64_t kKeptShareOfBudgetPerThread = 8;

// A picture whose memory, once freed, is handed back to the system at once: the cost of
// handing it back is small beside its encoding.
constexpr std::uint64_t kLargePictureBytes = std::uint64_t{64} << 20;

using SourceList = std::vector<std::string>;

// The work of one encoder thread: a conversion step of its own with the job's settings. It shares
// the job's source list and output directory, so that they live as long as any encoder does.
class JobFileEncoder : public EncoderPool::FileEncoder {
public:
    JobFileEncoder(std::shared_ptr<const SourceList> sources, std::shared_ptr<const std::string> outDir,
                   const EncoderSettings& settings, std::uint64_t keepLimit)
        : sources_(std::move(sources)), outDir_(std::move(outDir)), settings_(settings), keepLimit_(keepLimit),
          step_(settings)
    {
    }

    PreparedOutput Prepare(std::size_t index, EncoderPool::Admission& admission) override
    {
        const std::string& source = (*sources_)[index];
        std::uint64_t need = 0;
        PreparedOutput prepared =
            step_.PrepareBitmapFile(source, OutputFileName(source, *outDir_), [&](int width, int height) {
                need = EncodingMemoryEstimate(width, height, settings_);
                admission.Reserve(need);
            });
        if (!settings_.ProgressiveEncoding || need > keepLimit_)
            step_.ReleasePicture();
        // What a large picture leaves in this thread's arena would otherwise stay there, out of
        // reach of the other threads and uncounted by the budget.
        if (need > kLargePictureBytes)
            ReturnFreedMemory();
        return prepared;
    }

    void Idle() noexcept override { step_.ReleasePicture(); }

private:
    const std::shared_ptr<const SourceList> sources_;
    const std::shared_ptr<const std::string> outDir_;
    const EncoderSettings settings_;
    const std::uint64_t keepLimit_;
    ConversionStep step_;
};

// The open-file limit, its soft value raised to the hard one first, as far as the system lets.
rlim_t OpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return RLIM_INFINITY;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlimit raised{limit.rlim_max, limit.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur;
}

std::size_t FilesInFlight(unsigned threads)
{
    std::size_t files = std::min(kLookAheadPerThread * threads, kMaxLookAhead);
    const rlim_t openFiles = OpenFileLimit();
    if (openFiles != RLIM_INFINITY)
        files = std::min<std::size_t>(files, std::max<rlim_t>(openFiles / kShareOfOpenFiles, 1));
    return files;
}

// Null when not even one encoder thread can be had: the worker then converts alone.
std::unique_ptr<EncoderPool> NewEncoderPool(const std::shared_ptr<const SourceList>& sources, const std::string& outDir,
                                            const EncoderSettings& settings, unsigned threads,
                                            std::uint64_t usableMemory) noexcept
try {
    const auto sharedOutDir = std::make_shared<const std::string>(outDir);
    const std::size_t inFlight = FilesInFlight(threads);
    // A thread beyond the files in flight would never have one.
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, inFlight));
    const std::uint64_t budget = EncodingBudget(usableMemory);
    const std::uint64_t keepLimit = budget / (kKeptShareOfBudgetPerThread * threads);
    std::vector<std::unique_ptr<EncoderPool::FileEncoder>> encoders;
    for (unsigned i = 0; i < threads; ++i)
        encoders.push_back(std::make_unique<JobFileEncoder>(sources, sharedOutDir, settings, keepLimit));
    EncoderPool::Limits limits;
    limits.filesInFlight = inFlight;
    limits.memoryBudget = budget - keepLimit * threads;
    return std::make_unique<EncoderPool>(sources->size(), limits, std::move(encoders));
} catch (...) {
    return nullptr;
}

// Publishes file index as the pool prepared it; false when that failed. Prepared beside other
// files in flight, it may have failed for want of what they held (memory, descriptors, disk
// space), so the failure is not yet the job's.
bool PublishFromPool(EncoderPool& pool, std::size_t index) noexcept
{
    try {
        PreparedOutput prepared = pool.Take(index);
        PublishPreparedOutput(prepared);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

unsigned Convert::EncoderThreadsForJob(std::size_t count) const
{
    const unsigned threads = EncoderThreads != 0 ? EncoderThreads : UsableProcessors();
    // A single file gains nothing from a second thread.
    return count > 1 ? threads : 1;
}

void Convert::ConvertFiles()
{
    NameThread();

    // The whole list is built before the first file, so later changes under InDir are not seen.
    auto sources = std::make_shared<const SourceList>(ScanSources());
    const std::size_t count = sources->size();

    EncoderSettings settings;
    settings.Greyscale = Greyscale;
    settings.ProgressiveEncoding = ProgressiveEncoding;
    settings.Quality = Quality;
    settings.Smoothing = Smoothing;
    // One processor: the worker converts each file itself. Several: encoder threads convert
    // ahead into temporary files, and the worker makes each output appear in list order. When
    // a file from the pool fails, the pool goes with everything it prepared after that file,
    // and the worker converts that file again and the rest of the list itself, one file in
    // flight: only a failure then is the job's, so that the job ends as one thread would.
    std::unique_ptr<ConversionStep> step;
    std::unique_ptr<EncoderPool> pool;
    const unsigned threads = EncoderThreadsForJob(count);
    if (threads > 1)
        pool = NewEncoderPool(sources, OutDir, settings, threads, MemoryLimit);
    if (!pool)
        step = std::make_unique<ConversionStep>(settings);

    // A failure below leaves through the pool's destructor, which stops the encoder threads
    // and drops what they prepared ahead before the job reports anything.
    for (std::size_t k = 0; k < count; ++k) {
        const std::string& source = (*sources)[k];
        currentSource_ = source;
        phase_ = JobPhase::kConverting;
        if (pool && !PublishFromPool(*pool, k)) {
            pool.reset();
            ReturnFreedMemory();
            step = std::make_unique<ConversionStep>(settings);
        }
        if (!pool)
            step->ConvertBitmapFile(source, OutputFileName(source, OutDir));
        if (publishedInto_.empty())
            publishedInto_ = OutputFileName(source, OutDir);
        converted_ = k + 1;
        Percent = PercentDone(k + 1, count);
        phase_ = JobPhase::kShowingProgress;
        Synchronize([this] { window_.Progress(); });
    }

    pool.reset();
    step.reset();
    sources.reset();
    ReturnFreedMemory();

    // Every output is on the disk with its name before the window hears that the job is done.
    SyncOutputs();
    phase_ = JobPhase::kEnding;
    Synchronize([this] { window_.done(); });
    phase_ = JobPhase::kEnded;
}

void Convert::SyncOutputs()
{
    if (!publishedInto_.empty())
        SyncOutputDirectory(std::exchange(publishedInto_, std::string()));
}

namespace {

// An input directory that cannot be searched ends the job before its first file.
class EInputDirectory : public Exception {
public:
    EInputDirectory(const std::string& path, const std::string& reason)
        : Exception("Cannot read the input directory " + path + ": " + reason), path_(path), reason_(reason)
    {
    }
    const std::string& Path() const { return path_; }
    const std::string& Reason() const { return reason_; }

private:
    std::string path_;
    std::string reason_;
};

// What the failure says; doing completes "Not enough memory to" for memory that could not be had.
std::string MessageOf(const std::exception_ptr& error, const char* doing)
{
    try {
        std::rethrow_exception(error);
    } catch (const EInputDirectory& e) {
        return e.Reason();
    } catch (const std::bad_alloc&) {
        return std::string("Not enough memory to ") + doing;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

const EInputDirectory* InputDirectoryFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EInputDirectory& e) {
        return &e;  // the exception object lives as long as error
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

std::vector<std::string> Convert::ScanSources()
{
    ScanResult scan = ScanBmpFiles(InDir);
    if (scan.inputUnreadable)
        throw EInputDirectory(InDir, scan.inputReason);
    skipped_ = std::move(scan.skipped);
    notFollowed_ = std::move(scan.notFollowed);
    sharedOutputs_ = SharedOutputs(scan.sources, OutDir);
    return std::move(scan.sources);
}

void Convert::DoTerminate()
{
    if (const std::exception_ptr error = FatalException())
        ReportFailure(error);
    ReportEndOfJob();
}

void Convert::ReportFailure(const std::exception_ptr& error)
{
    // What the job wrote before the failure stays written.
    try {
        SyncOutputs();
    } catch (...) {
        // The first failure is the one to report.
    }
    // The window leaves its converting state only on done, so a failed job still sends it,
    // once: when done itself raised the error it is not sent again.
    const JobPhase failedIn = phase_;
    if (failedIn != JobPhase::kEnding) {
        phase_ = JobPhase::kEnding;
        try {
            Synchronize([this] { window_.done(); });
        } catch (...) {
            // The first failure is the one to report.
        }
    }
    const bool inNotice = failedIn == JobPhase::kShowingProgress || failedIn == JobPhase::kEnding;
    const char* doing = inNotice                            ? "show the progress of the conversion"
                        : failedIn == JobPhase::kSettingUp ? "prepare the conversion"
                                                            : "convert the file";
    JobFailure failure{{}, {}, converted_};
    try {
        failure.message = MessageOf(error, doing);
        if (const EInputDirectory* input = InputDirectoryFailure(error)) {
            failure.source = input->Path();
            failure.inputDirectory = true;
        } else if (!inNotice) {
            failure.source = currentSource_;
        }
    } catch (const std::bad_alloc&) {
        failure.source.clear();
        failure.message.swap(noMemoryMessage_);
    }
    Synchronize([this, &failure] { window_.JobFailed(failure); });
}

void Convert::ReportEndOfJob()
{
    JobReport report;
    try {
        report.skipped = std::move(skipped_);
        report.notFollowed = std::move(notFollowed_);
        report.replaced = sharedOutputs_.WrittenBy(converted_);
    } catch (const std::bad_alloc&) {
        report.replaced.clear();  // what could be had is still told
    }
    if (!report.Empty())
        Synchronize([this, &report] { window_.JobReported(report); });
}

// Converter and the workers it replaced. Held in storage that is never destroyed, so that no
// destructor runs at process end under a worker that is still running.
namespace {

std::vector<std::unique_ptr<Convert>>& Workers()
{
    static auto* const workers = new std::vector<std::unique_ptr<Convert>>;
    return *workers;
}

void ReleaseEndedWorkers()
{
    auto& workers = Workers();
    std::erase_if(workers, [](const std::unique_ptr<Convert>& worker) {
        if (!worker->Ended())
            return false;
        if (worker.get() == Converter)
            Converter = nullptr;
        return true;
    });
}

}  // namespace

Convert& NewConverter(ConvertNotices& window)
{
    try {
        auto worker = std::make_unique<Convert>(window);
        ReleaseEndedWorkers();
        Convert& created = *worker;
        Workers().push_back(std::move(worker));
        Converter = &created;
        return created;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Not enough memory to start the conversion job");
    }
}

void AbandonRunningJob()
{
    MainThreadCalls::Abandon();
    AbandonPendingOutputs();
    ReleaseEndedWorkers();
}
