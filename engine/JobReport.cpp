// The end-of-job account of outputs written more than once. The whole source list is looked
// at once with a hash table of output paths; only outputs that two or more sources share are
// kept.
#include "JobReport.h"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "Errors.h"

SharedOutputs::SharedOutputs(const std::vector<std::string>& sources, const std::string& outDir)
{
    try {
        // Output path -> the places of the sources that write it.
        std::unordered_map<std::string, std::vector<std::size_t>> writers;
        writers.reserve(sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i)
            writers[OutputFileName(sources[i], outDir)].push_back(i);
        for (auto& [output, positions] : writers) {
            if (positions.size() < 2)
                continue;
            Shared entry{output, std::move(positions), {}};
            for (const std::size_t position : entry.positions)
                entry.sources.push_back(sources[position]);
            shared_.push_back(std::move(entry));
        }
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Not enough memory to compare the names of the output files");
    }
    // The first replacement happens when an output's second source is written.
    std::sort(shared_.begin(), shared_.end(),
              [](const Shared& a, const Shared& b) { return a.positions[1] < b.positions[1]; });
}

std::vector<ReplacedOutput> SharedOutputs::WrittenBy(std::size_t converted) const
{
    std::vector<ReplacedOutput> replaced;
    for (const Shared& entry : shared_) {
        const auto written = static_cast<std::size_t>(
            std::lower_bound(entry.positions.begin(), entry.positions.end(), converted) - entry.positions.begin());
        if (written < 2)
            break;  // sorted by the second writer: no later output was replaced either
        replaced.push_back({entry.output, {entry.sources.begin(), entry.sources.begin() + static_cast<std::ptrdiff_t>(written)}});
    }
    return replaced;
}
