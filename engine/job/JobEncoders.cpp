// The encoder threads of a job and their memory and descriptor policy: how many files may be in
// flight, how much of the budget each thread may keep between files, and when freed memory goes
// back to the system at once.
#include "job/JobEncoders.h"

#include <sys/resource.h>

#include <algorithm>
#include <utility>

#include "conversion/OutputName.h"
#include "system/UsableMemory.h"

namespace {

// Files handed to the encoder threads beyond the one the worker saves next, per thread: enough
// to keep every thread busy while the worker names a group of outputs and notifies, and waits
// for the group's sync where the sync thread has not finished it (a group's syncfs takes 10 to
// 20 ms, in which a thread encodes a few dozen small pictures; large ones are held back by the
// memory budget instead). The open files bound them as well (JobEncoders.h).
constexpr std::size_t kLookAheadPerThread = 32;
constexpr std::size_t kMaxLookAhead = 512;
// The share of the open-file limit that the outputs may hold, and the share of that which the
// pool's files in flight may hold (JobEncoders.h).
constexpr rlim_t kOpenFilesPerOutputDescriptor = 4;
constexpr std::size_t kOutputDescriptorsPerFileInFlight = 2;
// Outputs that one group sync gathers at most: enough that the sync's cost spreads over many
// small files (90,000 tiny pictures take some 15 % longer with groups of 256 and 20 ms), few
// enough that the progress display moves on in small steps.
constexpr std::size_t kMaxGroupFiles = 1024;
// Behind a sync that is still under way (a busy disk, whose syncfs waits for every other
// program's data, for seconds) the progress display waits for that sync anyway, and each sync
// more would wait as long again: a group may then hold so many more.
constexpr std::size_t kMaxGroupFilesBehindASync = 8 * kMaxGroupFiles;

// What the threads keep of freed memory between files (FreedMemoryKeptPerThread): at most this
// share of the budget for all of them together, and at most kMostKeptPerThread each. A
// 1920 x 1080 photograph takes some 13 MiB in blocks below the allocator's mapping threshold
// (its rows, its stream, in progressive mode its coefficients, libjpeg's buffers), so each
// thread keeps two of those; the memory of larger pictures is mapped on its own and goes back
// when freed (kLargeBlockBytes, UsableMemory.h).
constexpr std::uint64_t kKeptShareOfBudget = 8;
constexpr std::uint64_t kMostKeptPerThread = std::uint64_t{32} << 20;

// A picture whose memory, once freed, is handed back to the system at once: the cost of
// handing it back is small beside its encoding. Such a picture is also encoded on the pool's
// free threads (EncoderPool.h), whose parallel encoder gives its memory back just so.
constexpr std::uint64_t kLargePictureBytes = std::uint64_t{64} << 20;

// The work of one encoder thread: a conversion step of its own with the job's settings. It shares
// the job's source list and output directory, so that they live as long as any encoder does.
class JobFileEncoder : public EncoderPool::FileEncoder {
public:
    JobFileEncoder(std::shared_ptr<const SourceList> sources,
                   std::shared_ptr<const OutputDirectory> outDir, const EncoderSettings& settings)
        : sources_(std::move(sources)), outDir_(std::move(outDir)), settings_(settings),
          step_(settings)
    {}

    PreparedOutput Prepare(std::size_t index, EncoderPool::Admission& admission) override
    {
        const std::string& source = (*sources_)[index];
        std::uint64_t need = 0;
        PreparedOutput prepared = step_.PrepareBitmapFile(
            source, *outDir_, OutputFileName(source, outDir_->Path()),
            [&](int width, int height) {
                need = EncodingMemoryEstimate(width, height, settings_);
                admission.Reserve(need);
                // A picture whose memory goes back to the system once it is done is encoded on
                // the pool's free threads as well. A smaller one stays with libjpeg: its buffers
                // stay in this thread's heap for the next file, where the parallel encoder's
                // coefficients would be faulted in again for every photograph; and the pool's
                // threads have files of their own.
                if (need > kLargePictureBytes)
                    admission.LendThreads();
            },
            &admission.StopRequested(), DataSync::kInAGroup, admission.Lender());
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
    const std::shared_ptr<const OutputDirectory> outDir_;
    const EncoderSettings settings_;
    ConversionStep step_;
};

}  // namespace

rlim_t RaiseOpenFileLimit()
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

std::size_t OutputDescriptors(rlim_t openFiles)
{
    if (openFiles == RLIM_INFINITY)
        return SIZE_MAX;
    return std::max<std::size_t>(openFiles / kOpenFilesPerOutputDescriptor, 1);
}

std::size_t JobGroupFiles(std::size_t filesInFlight, rlim_t openFiles, std::size_t groupsAtOnce,
                          GroupGrowth growth)
{
    const std::size_t outputs = OutputDescriptors(openFiles);
    const std::size_t left = outputs > filesInFlight ? outputs - filesInFlight : 0;
    return std::clamp<std::size_t>(left / std::max<std::size_t>(groupsAtOnce, 1), 1,
                                   growth == GroupGrowth::kBehindASync ? kMaxGroupFilesBehindASync
                                                                       : kMaxGroupFiles);
}

JobPoolPlan PlanJobPool(unsigned threads, rlim_t openFiles, std::uint64_t budget,
                        unsigned lookAheadDivisor)
{
    JobPoolPlan plan;
    std::size_t files =
        std::min(kLookAheadPerThread * threads, kMaxLookAhead) / std::max(lookAheadDivisor, 1u);
    files = std::min(files, OutputDescriptors(openFiles) / kOutputDescriptorsPerFileInFlight);
    files = std::max<std::size_t>(files, 1);
    // A thread beyond the files in flight would never have one.
    plan.threads =
        static_cast<unsigned>(std::max<std::size_t>(std::min<std::size_t>(threads, files), 1));
    plan.limits.filesInFlight = files;
    plan.keptPerThread = FreedMemoryKeptPerThread(budget, threads);
    plan.limits.memoryBudget = budget - plan.keptPerThread * (std::uint64_t{threads} + 1);
    return plan;
}

std::uint64_t FreedMemoryKeptPerThread(std::uint64_t budget, unsigned threads)
{
    const std::uint64_t keepers = std::uint64_t{std::max(threads, 1u)} + 1;
    return std::min(budget / kKeptShareOfBudget / keepers, kMostKeptPerThread);
}

std::unique_ptr<EncoderPool::FileEncoder>
NewJobFileEncoder(std::shared_ptr<const SourceList> sources,
                  std::shared_ptr<const OutputDirectory> outDir, const EncoderSettings& settings)
{
    return std::make_unique<JobFileEncoder>(std::move(sources), std::move(outDir), settings);
}
