// The job's resource plan worked out: the memory budget and what each thread keeps between
// files, the encoder threads, the open-file limit and the outputs' share of it, the pool's
// shape and the bounds of a group of outputs. The figures and their reasons are in JobPlan.h.
#include "job/JobPlan.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

#include "system/DescriptorTable.h"
#include "system/UsableMemory.h"

std::uint64_t EncodingBudget(std::uint64_t usableMemory)
{
    const std::uint64_t usable = usableMemory != 0 ? usableMemory : UsableMemoryBytes();
    return usable != 0 ? usable / kEncodingBudgetShare : kFallbackEncodingBudget;
}

unsigned JobEncoderThreads(std::size_t count, unsigned asked)
{
    const unsigned threads = asked != 0 ? asked : UsableProcessors();
    return count > 1 ? threads : 1;
}

unsigned PictureEncodingProcessors(std::size_t count, unsigned asked, bool onPool)
{
    return count == 1 || onPool ? (asked != 0 ? asked : UsableProcessors()) : 1;
}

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

void PrepareProcessForJobs() noexcept
{
    const rlim_t openFiles = RaiseOpenFileLimit();
    GrowDescriptorTable(kGroupsAtOnceBesideASync *
                            JobGroupFiles(0, openFiles, kGroupsAtOnceBesideASync) +
                        kMaxLookAhead * kOutputDescriptorsPerFileInFlight);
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
