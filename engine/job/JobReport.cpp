// The end-of-job account of outputs written more than once. The whole source list is looked at
// once: the places in the list are sorted by the output name each source gives (4 bytes a source
// beside the list, 8 for a list of more than 2^32 sources, for the time of the sort), and only
// the sources of outputs that two or more share are kept, in list order.
#include "job/JobReport.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <new>
#include <numeric>

#include "conversion/OutputName.h"
#include "system/Errors.h"

namespace {

// Sorts the places of sources by the output each one writes, places ascending for one output,
// and keeps only the places of outputs written more than once; shared gets one (first, count)
// into the kept places for each such output, in the order of their names.
template <typename Index>
std::vector<Index> SharedPlaces(const SourceList& sources,
                                std::vector<std::pair<std::size_t, std::size_t>>& shared)
{
    std::vector<Index> order(sources.size());
    std::iota(order.begin(), order.end(), Index{0});
    const auto stem = [&sources](Index place) { return OutputStem(sources.Name(place)); };
    std::sort(order.begin(), order.end(), [&stem](Index a, Index b) {
        const int compared = stem(a).compare(stem(b));
        return compared < 0 || (compared == 0 && a < b);
    });
    auto kept = order.begin();
    for (auto run = order.begin(); run != order.end();) {
        const std::string_view output = stem(*run);
        const auto end =
            std::find_if(run + 1, order.end(), [&](Index place) { return stem(place) != output; });
        if (end - run >= 2) {
            shared.emplace_back(static_cast<std::size_t>(kept - order.begin()),
                                static_cast<std::size_t>(end - run));
            kept = kept == run ? end : std::move(run, end, kept);
        }
        run = end;
    }
    order.erase(kept, order.end());
    order.shrink_to_fit();
    return order;
}

}  // namespace

SharedOutputs::SharedOutputs(const SourceList& sources, const std::string& outDir)
{
    try {
        std::vector<std::pair<std::size_t, std::size_t>> shared;
        std::vector<std::uint64_t> members;
        if (sources.size() <= std::numeric_limits<std::uint32_t>::max()) {
            const std::vector<std::uint32_t> places = SharedPlaces<std::uint32_t>(sources, shared);
            members.assign(places.begin(), places.end());
        } else {
            members = SharedPlaces<std::uint64_t>(sources, shared);
        }
        places_ = members;
        std::sort(places_.begin(), places_.end());
        for (std::uint64_t& member : members) {
            const auto place = std::lower_bound(places_.begin(), places_.end(), member);
            member = static_cast<std::uint64_t>(place - places_.begin());
        }
        members_ = std::move(members);
        for (const std::uint64_t place : places_)
            writers_.push_back(sources[place]);
        shared_.reserve(shared.size());
        for (const auto& [first, count] : shared)
            shared_.push_back({OutputFileName(writers_[members_[first]], outDir), first, count});
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Not enough memory to compare the names of the output files");
    }
    // The first replacement happens when an output's second source is written.
    std::sort(shared_.begin(), shared_.end(), [this](const Shared& a, const Shared& b) {
        return members_[a.first + 1] < members_[b.first + 1];
    });
}

std::vector<ReplacedOutput> SharedOutputs::WrittenBy(std::size_t converted) const
{
    // The writers that come before place `converted` in the list.
    const auto before = static_cast<std::uint64_t>(
        std::lower_bound(places_.begin(), places_.end(), std::uint64_t{converted}) -
        places_.begin());
    std::vector<ReplacedOutput> replaced;
    for (const Shared& entry : shared_) {
        const auto members = members_.begin() + static_cast<std::ptrdiff_t>(entry.first);
        const auto written = static_cast<std::size_t>(
            std::lower_bound(members, members + static_cast<std::ptrdiff_t>(entry.count), before) -
            members);
        if (written < 2)
            break;  // sorted by the second writer: no later output was replaced either
        ReplacedOutput output{entry.output, {}};
        for (std::size_t i = 0; i < written; ++i)
            output.sources.push_back(writers_[members[static_cast<std::ptrdiff_t>(i)]]);
        replaced.push_back(std::move(output));
    }
    return replaced;
}
