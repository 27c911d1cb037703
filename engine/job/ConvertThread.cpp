// The conversion job's worker: the thread body ConvertFiles, the report of a job that ends on a
// failure (an input directory that cannot be searched is one, and memory that cannot be had
// reads as such), the end-of-job report of what was passed over or replaced, the last notice
// that follows everything else, and the bookkeeping of Converter. The files themselves are
// found by SourceScan and made into outputs by JobOutputs (on several processors through the
// pool of JobEncoders), within the threads, memory and open files of JobPlan; the percentage
// follows Percent.h; the window is reached only through ConvertNotices.
#include "job/ConvertThread.h"

#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "job/JobEncoders.h"
#include "job/JobOutputs.h"
#include "job/JobPlan.h"
#include "job/Percent.h"
#include "system/Errors.h"
#include "system/MainThreadCalls.h"
#include "system/OutputFile.h"
#include "system/SourceScan.h"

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

void Convert::ConvertFiles()
{
    NameThread();
    // The whole list is built before the first file, so later changes under InDir are not seen.
    sources_ = std::make_shared<const SourceList>(ScanSources());
    const std::size_t count = sources_->size();
    // The output directory is the one found now: every output, and its sync, goes through this
    // descriptor, whatever its path names later (OutputFile.h). Opening it cannot fail; a
    // directory that cannot be had fails the first file. Before the first output, what killed
    // jobs left in it goes.
    const auto outputDirectory = std::make_shared<const OutputDirectory>(OutDir);
    if (count > 0)
        temporariesLeft_ = RemoveLeftoverTemporaries(*outputDirectory);
    outputs_ = std::make_unique<JobOutputs>(JobConversion(count, outputDirectory));

    phase_ = JobPhase::kConverting;
    const std::function<void()> progress = [this] { window_.Progress(); };
    while (const std::size_t group = outputs_->GatherGroup()) {
        for (std::size_t i = 0; i < group; ++i) {
            outputs_->PublishNext();
            Percent = PercentDone(++converted_, count);
            phase_ = JobPhase::kInProgress;
            // The next file's name is made, and what the pool has ready taken into the next
            // group, while the window takes this file's notice: on a job of small files the
            // three are the job thread's whole work for a file.
            MainThreadCalls::QueuedCall notice(progress);
            if (i + 1 < group)
                outputs_->NameNextAhead();
            outputs_->GatherMeanwhile();
            notice.Wait();
            phase_ = JobPhase::kConverting;
        }
    }
    outputs_->EndWork();
    sources_.reset();
    phase_ = JobPhase::kFinishing;
    SendDone();
}

JobOutputs::Conversion
Convert::JobConversion(std::size_t count,
                       const std::shared_ptr<const OutputDirectory>& outputDirectory) const
{
    JobOutputs::Conversion conversion;
    conversion.count = count;
    conversion.threads = JobEncoderThreads(count, EncoderThreads);
    conversion.budget = EncodingBudget(MemoryLimit);
    conversion.openFiles = RaiseOpenFileLimit();
    conversion.outputDirectory = outputDirectory;
    EncoderSettings settings = *this;
    // A large picture's encoding on the pool takes the pool's threads that have no file
    // (EncoderPool.h); in a job of one file, every processor (JobPlan.h).
    conversion.newEncoder = [sources = sources_, outDir = outputDirectory, settings, count,
                             asked = EncoderThreads](bool onPool) {
        EncoderSettings encoding = settings;
        encoding.Processors = PictureEncodingProcessors(count, asked, onPool);
        return NewJobFileEncoder(sources, outDir, encoding);
    };
    return conversion;
}

void Convert::SendDone()
{
    // Every output is on the disk with its name before the window hears that the job is done.
    if (outputs_)
        outputs_->SyncNames();
    doneSent_ = true;
    phase_ = JobPhase::kInDone;
    Synchronize([this] { window_.done(); });
    phase_ = JobPhase::kEnded;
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

std::string Convert::WhyAlone() const
{
    return whyAlone_ ? MessageOf(whyAlone_, "start the encoder threads") : std::string();
}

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
    const JobPhase failedIn = phase_;
    const std::size_t inHand = outputs_ ? outputs_->FileInHand() : 0;
    // Nothing prepared ahead outlives the failure, and what the job wrote before it stays
    // written.
    if (outputs_) {
        outputs_->EndWork();
        try {
            outputs_->SyncNames();
        } catch (...) {
            // The first failure is the one to report.
        }
    }
    // The window leaves its converting state only on done, so a failed job still sends it,
    // once.
    if (!doneSent_) {
        try {
            SendDone();
        } catch (...) {
            // The first failure is the one to report.
        }
    }
    const bool inNotice = failedIn == JobPhase::kInProgress || failedIn == JobPhase::kInDone;
    const char* doing = inNotice                           ? "show the progress of the conversion"
                        : failedIn == JobPhase::kSettingUp ? "prepare the conversion"
                                                           : "convert the file";
    JobFailure failure{{}, {}, converted_};
    try {
        failure.message = MessageOf(error, doing);
        if (const EInputDirectory* input = InputDirectoryFailure(error)) {
            failure.source = input->Path();
            failure.inputDirectory = true;
        } else if (failedIn == JobPhase::kConverting && sources_) {
            failure.source = (*sources_)[inHand];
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
        if (outputs_) {
            std::vector<LeftTemporary>& left = outputs_->TemporariesLeft();
            report.temporariesLeft.insert(report.temporariesLeft.end(),
                                          std::make_move_iterator(left.begin()),
                                          std::make_move_iterator(left.end()));
            if (const int refusal = outputs_->SyncRefusal())
                report.notDurable.push_back({OutDir, std::strerror(refusal)});
        }
    } catch (const std::bad_alloc&) {
        report.replaced.clear();  // what could be had is still told
        report.notDurable.clear();
    }
    whyAlone_ = outputs_ ? outputs_->WhyAlone() : nullptr;
    outputs_.reset();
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
