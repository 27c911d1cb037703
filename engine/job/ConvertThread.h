// The worker of one conversion job: a thread that lists the job's sources, converts them one
// after another and reports to the main window after each file and at the end. The window is
// reached only through ConvertNotices, each notice run on the main thread while the worker
// waits; nothing here depends on the user interface.
//
// On a machine with several processors the worker conducts a pool of encoder threads
// (EncoderPool.h) that convert the files ahead of their turn. A job on the pool gives exactly
// what the same job gives on one thread: the same outputs, byte for byte, each appearing in list
// order; the same notices in the same order, with the same percentages; and a failure at the
// same file with the same message, no later output ever appearing. The worker alone makes each
// output appear, publishes the percentage and sends every notice; how the outputs keep that
// promise under any limit (threads, descriptors, address space, memory, disk space) is told in
// JobOutputs.h. The one difference: a source may be read before its turn, by at most the files
// in flight.
//
// Use from the main window (main thread only):
//     Convert& job = NewConverter(*this);   // created stopped, now Converter
//     job.InDir = ...; job.OutDir = ...;
//     job.SetLowestPriority();
//     job.Greyscale = ...; job.ProgressiveEncoding = ...; job.Smoothing = ...; job.Quality = ...;
//     job.Start();
// and, after the application's event loop has returned, AbandonRunningJob().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/EncoderSettings.h"
#include "job/JobOutputs.h"
#include "job/JobReport.h"
#include "system/Thread.h"

// How a job that ended on a failure is described to the window.
struct JobFailure {
    std::string source;     // the file that failed; empty when a notice raised the error
    std::string message;    // why: the message of the error
    std::size_t converted;  // files written before it
    // The input directory could not be searched: source names it, message gives the reason.
    bool inputDirectory = false;
};

class Convert;

// What the worker tells the main window. Each notice runs on the main thread while the worker
// waits; an exception a notice throws ends the job.
class ConvertNotices {
public:
    virtual ~ConvertNotices() = default;
    virtual void Progress() = 0;                            // reads Converter->Percent
    virtual void done() = 0;                                // the job has ended
    virtual void JobFailed(const JobFailure& failure) = 0;  // after done, when the job failed
    // Last, after done (and JobFailed), when parts of the tree could not be read or were not
    // followed, outputs were written more than once, temporary files of the program stay, or
    // the outputs could not be made durable.
    virtual void JobReported(const JobReport& /*report*/) {}
    // The very last notice of job, once, however it ended (a notice that raised included):
    // nothing of the job comes after it. job may no longer be Converter, since Start may be
    // pressed again once done has returned. Not sent for a job that was never started, nor
    // after AbandonRunningJob.
    virtual void LastNotice(const Convert& /*job*/) {}
};

// The job's four encoder settings are its fields from EncoderSettings (EncoderSettings.h), set
// before Start and handed as one record to the conversion.
class Convert : public TThread, public EncoderSettings {
public:
    explicit Convert(ConvertNotices& window);
    ~Convert() override;

    std::string InDir;
    std::string OutDir;
    std::uint8_t Percent = 0;
    // Encoder threads for the job: 0 for one per processor the process may use, 1 for none
    // (the worker converts each file itself). Developer tools and tests set it.
    unsigned EncoderThreads = 0;
    // The memory the job takes as the process's usable memory, in bytes, for the budget of the
    // files in flight: 0 for what the system says (UsableMemoryBytes). Tests and benchmarks set
    // it to see the job as it runs under a smaller limit.
    std::uint64_t MemoryLimit = 0;

    // The job's LastNotice has run: no notice of it is to come. Main thread only.
    bool LastNoticeRan() const { return lastNoticeRan_; }

    // Why the last job converted alone though it was to use encoder threads: the pool could
    // not be made (the job goes on all the same); empty when it did not. After LastNotice.
    std::string WhyAlone() const;

protected:
    void Execute() override;
    // After a failure: sends done (unless done itself failed) and then JobFailed; then
    // JobReported when there is anything to report; then, in every case, LastNotice.
    void DoTerminate() override;

private:
    void ConvertFiles();
    void NameThread();
    // The scan of InDir: the source list, and what the end-of-job report needs of the scan.
    // Throws when the input directory cannot be searched, or its listing breaks off.
    SourceList ScanSources();
    // What the job's outputs are made with: its settings, threads, memory and open files.
    JobOutputs::Conversion
    JobConversion(std::size_t count,
                  const std::shared_ptr<const OutputDirectory>& outputDirectory) const;
    // Makes the names of the outputs durable, then sends done: once per job, however it ends.
    void SendDone();
    void ReportFailure(const std::exception_ptr& error);
    void ReportEndOfJob();

    ConvertNotices& window_;
    // Where the job stands, set by the thread body and read by the failure report: only a
    // failure while converting names a file.
    enum class JobPhase {
        kSettingUp,   // scanning the input directory, setting up the conversion
        kConverting,  // gathering or publishing the outputs' file in hand
        kInProgress,  // the Progress notice after a file
        kFinishing,   // making the names durable after the last file
        kInDone,      // the done notice
        kEnded,
    };
    JobPhase phase_ = JobPhase::kSettingUp;
    bool doneSent_ = false;
    std::shared_ptr<const SourceList> sources_;
    std::unique_ptr<JobOutputs> outputs_;
    std::size_t converted_ = 0;
    // Held from the start, since a failure to allocate may be what is to be reported.
    std::string noMemoryMessage_ = "Not enough memory to describe the failure";
    // For the end-of-job report.
    std::vector<SkippedDirectory> skipped_;
    std::vector<std::string> notFollowed_;
    SharedOutputs sharedOutputs_;
    std::vector<LeftTemporary> temporariesLeft_;
    std::exception_ptr whyAlone_;
    bool lastNoticeRan_ = false;  // main thread only
};

// The most recently created worker; null until the first NewConverter. Main thread only.
extern Convert* Converter;

// Creates a worker (stopped) and makes it Converter. Earlier workers whose thread has ended
// are released here; one still finishing is kept until a later call. Throws Exception when
// the thread cannot be created (EOutOfMemory when memory for it cannot be had); Converter is
// then unchanged.
Convert& NewConverter(ConvertNotices& window);

// At application end, after the event loop has returned: no further notice runs, pending
// output files are abandoned (no truncated or temporary file stays), ended workers are
// released and a worker still running is left to end with the process. Does not wait.
void AbandonRunningJob();
