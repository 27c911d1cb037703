// The conversion job's worker: the thread body ConvertFiles, the report of a job that ends on a
// failure (an input directory that cannot be searched is one, and memory that cannot be had
// reads as such), the end-of-job report of what was passed over or replaced, the last notice
// that follows everything else, and the bookkeeping of Converter. The files themselves are
// found by SourceScan, converted by ConversionStep, on several processors by the pool of
// JobEncoders; the percentage follows Percent.h; the window is reached only through
// ConvertNotices.
#include "job/ConvertThread.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion/Conversion.h"
#include "job/EncoderPool.h"
#include "job/JobEncoders.h"
#include "job/Percent.h"
#include "system/Errors.h"
#include "system/MainThreadCalls.h"
#include "system/OutputFile.h"
#include "system/SourceScan.h"
#include "system/UsableMemory.h"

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

// Why a file from the pool failed, as far as it matters for the pool that follows: memory and
// descriptors are what the other files in flight hold, so a pool after such a failure looks
// less far ahead.
enum class PoolFailure { kNone, kMemory, kDescriptors, kOther };

PoolFailure KindOf(const std::exception_ptr& error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return PoolFailure::kMemory;
    } catch (const EOutOfMemory&) {
        return PoolFailure::kMemory;
    } catch (const std::exception& e) {
        // The system's reason ends the message.
        const std::string_view message = e.what();
        if (message.ends_with(std::strerror(ENOMEM)))
            return PoolFailure::kMemory;
        if (message.ends_with(std::strerror(EMFILE)) || message.ends_with(std::strerror(ENFILE)))
            return PoolFailure::kDescriptors;
    } catch (...) {
    }
    return PoolFailure::kOther;
}

// Publishes a file as the pool prepared it; kNone, or why that failed. The failure is not yet
// the job's (ConvertThread.h), so a temporary file it could not remove is added to left, since
// no failure message will name it. refusal is set as PublishPreparedOutput returns it.
PoolFailure PublishFromPool(PreparedOutput& prepared, int& refusal,
                            std::vector<LeftTemporary>& left) noexcept
{
    try {
        refusal = PublishPreparedOutput(prepared);
        return PoolFailure::kNone;
    } catch (const EFCreateError& error) {
        try {
            if (!error.LeftBehind().empty())
                left.push_back({error.LeftBehind(), error.LeftReason()});
        } catch (...) {
            // The failure still counts; only its account is shorter.
        }
        return KindOf(std::current_exception());
    } catch (...) {
        return KindOf(std::current_exception());
    }
}

// Failures of one kind after which the job gives up on pools and converts the rest alone.
constexpr int kPoolFailuresOfAKind = 2;
// How much less far a pool looks ahead after a failure for want of memory or descriptors.
constexpr unsigned kLookAheadDivisorAfterFailure = 2;

// A group of outputs whose data one sync makes durable ends after so long from its first file
// or so many files (JobGroupFiles), whichever comes first, so that the progress display moves
// on smoothly.
constexpr std::chrono::milliseconds kGroupTime{40};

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

    const EncoderSettings settings = *this;
    GiveLargeBlocksTheirOwnMappings();
    // The output directory is the one found now: every output, and its sync, goes through this
    // descriptor, whatever its path names later (OutputFile.h). Opening it cannot fail; a
    // directory that cannot be had fails the first file. Before the first output, what killed
    // jobs left in it goes.
    outputDirectory_ = std::make_shared<const OutputDirectory>(OutDir);
    if (count > 0)
        temporariesLeft_ = RemoveLeftoverTemporaries(*outputDirectory_);

    // One processor: the worker converts each file itself. Several: encoder threads convert
    // ahead into temporary files, and the worker makes each output appear, so that the job
    // gives what one thread gives (ConvertThread.h). When a file from the pool fails, the pool
    // goes with everything it prepared after that file (its threads stop at their next band of
    // rows), and the worker converts that file again alone. A new pool takes on the rest of the
    // list, looking less far ahead when the failure was for want of memory or descriptors; after
    // a second failure of the same kind the worker converts the rest itself.
    std::unique_ptr<ConversionStep> step;
    std::unique_ptr<EncoderPool> pool;
    const unsigned threads = EncoderThreadsForJob(count);
    if (threads > 1)
        pool = NewJobEncoderPool(sources, outputDirectory_, settings, threads, MemoryLimit);
    bool poolsEnded = !pool;
    int failures[4] = {};  // by PoolFailure
    unsigned lookAheadDivisor = 1;

    // The outputs are made durable in groups: the worker takes the next files as long as their
    // data waits for a sync (unnamed temporary files written without one), up to the group's
    // bounds, makes all of their data durable with one call, and only then gives each its name
    // and sends its Progress, in list order. A file that saves itself (a stream held in memory
    // where there are no unnamed files) or that failed ends its group.
    OutputGroupSync groupSync(*outputDirectory_);
    std::vector<PreparedOutput> group;
    std::vector<PendingOutputFile*> waiting;

    // A failure below leaves through the pool's destructor, which stops the encoder threads
    // and drops what they prepared ahead before the job reports anything.
    for (std::size_t first = 0; first < count; first += group.size()) {
        const bool fromPool = pool != nullptr;
        if (!fromPool && !step)
            step = std::make_unique<ConversionStep>(settings);
        const std::size_t groupFiles = JobGroupFiles(pool ? pool->FilesInFlight() : 0);
        const auto deadline = std::chrono::steady_clock::now() + kGroupTime;
        group.clear();
        waiting.clear();
        phase_ = JobPhase::kConverting;
        while (first + group.size() < count && group.size() < groupFiles) {
            const std::size_t i = first + group.size();
            if (fromPool && !group.empty() && !pool->ReadyBy(i, deadline))
                break;
            currentSource_ = (*sources)[i];
            if (fromPool) {
                PreparedOutput taken;
                try {
                    taken = pool->Take(i);
                } catch (...) {
                    taken.error = std::current_exception();
                }
                group.push_back(std::move(taken));
            } else {
                group.push_back(step->PrepareBitmapFile(currentSource_, *outputDirectory_,
                                                        OutputFileName(currentSource_, OutDir), {},
                                                        nullptr, DataSync::kInAGroup));
            }
            PendingOutputFile* file = group.back().file.get();
            if (!file || !file->WaitsForSync())
                break;
            waiting.push_back(file);
            if (std::chrono::steady_clock::now() >= deadline)
                break;
        }
        NoteSyncRefusal(groupSync.Sync(waiting));

        for (std::size_t j = 0; j < group.size(); ++j) {
            const std::size_t k = first + j;
            const std::string& source = (*sources)[k];
            currentSource_ = source;
            phase_ = JobPhase::kConverting;
            int refusal = 0;
            if (!fromPool) {
                refusal = PublishPreparedOutput(group[j]);
            } else if (const PoolFailure failure =
                           PublishFromPool(group[j], refusal, temporariesLeft_);
                       failure != PoolFailure::kNone) {
                pool.reset();
                ReturnFreedMemory();
                poolsEnded =
                    poolsEnded || ++failures[static_cast<int>(failure)] >= kPoolFailuresOfAKind;
                if (failure == PoolFailure::kMemory || failure == PoolFailure::kDescriptors)
                    lookAheadDivisor *= kLookAheadDivisorAfterFailure;
                if (!step)
                    step = std::make_unique<ConversionStep>(settings);
                refusal = step->ConvertBitmapFile(source, *outputDirectory_,
                                                  OutputFileName(source, OutDir));
            }
            if (publishedInto_.empty())
                publishedInto_ = OutputFileName(source, OutDir);
            NoteSyncRefusal(refusal);
            converted_ = k + 1;
            Percent = PercentDone(k + 1, count);
            phase_ = JobPhase::kShowingProgress;
            Synchronize([this] { window_.Progress(); });
        }

        // After a failure the pool that follows takes on the files after this group.
        const std::size_t next = first + group.size();
        if (fromPool && !pool && !poolsEnded && next < count) {
            step.reset();
            pool = NewJobEncoderPool(sources, outputDirectory_, settings, threads, MemoryLimit,
                                     next, lookAheadDivisor);
            poolsEnded = !pool;
        }
    }
    group.clear();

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
    // The job lets go of the directory with its last sync, so that nothing of it keeps the
    // output's file system busy (a drive to unmount) once it has ended.
    const std::shared_ptr<const OutputDirectory> directory = std::move(outputDirectory_);
    if (!publishedInto_.empty()) {
        publishedInto_.clear();
        NoteSyncRefusal(SyncOutputDirectory(*directory));
    }
}

void Convert::NoteSyncRefusal(int refusal) noexcept
{
    if (syncRefusal_ == 0)
        syncRefusal_ = refusal;
}

namespace {

// An input directory that cannot be searched ends the job before its first file. The message
// is the system's reason; the window says which directory it was (JobFailure::inputDirectory).
class EInputDirectory : public Exception {
public:
    EInputDirectory(const std::string& path, const std::string& reason)
        : Exception(reason), path_(path)
    {}
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// What the failure says; doing completes "Not enough memory to" for memory that could not be had.
std::string MessageOf(const std::exception_ptr& error, const char* doing)
{
    try {
        std::rethrow_exception(error);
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

SourceList Convert::ScanSources()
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
    try {
        if (const std::exception_ptr error = FatalException())
            ReportFailure(error);
        ReportEndOfJob();
    } catch (...) {
        // A notice that raised while the job reported its end leaves nobody to tell; what it
        // would have been followed by is not sent, but the last notice still is.
    }
    Synchronize([this] {
        lastNoticeRan_ = true;
        window_.LastNotice(*this);
    });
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
    const char* doing = inNotice                           ? "show the progress of the conversion"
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
        report.temporariesLeft = std::move(temporariesLeft_);
        if (syncRefusal_ != 0)
            report.notDurable.push_back({OutDir, std::strerror(syncRefusal_)});
    } catch (const std::bad_alloc&) {
        report.replaced.clear();  // what could be had is still told
        report.notDurable.clear();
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
