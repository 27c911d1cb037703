// The compact list of a job's sources (SourceList.h): file names in one buffer, directory parts
// once per run of entries. Nothing here reads the file system.
#include "system/SourceList.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr char kSeparator = '/';

}  // namespace

SourceList::Run SourceList::NewRun(std::string_view directory, std::uint64_t first)
{
    if (!runs_.empty()) {
        const Run& last = runs_.back();
        const std::string_view held = RunDirectory(last);
        // Back up into a directory that holds the last one (or any leading part of its path).
        if (held.starts_with(directory))
            return {first, last.start, directory.size()};
        // Down into a directory below the last one, whose path ends the buffer.
        if (directory.starts_with(held) && last.start + last.length == prefixes_.size()) {
            prefixes_.append(directory.substr(held.size()));
            return {first, last.start, directory.size()};
        }
    }
    prefixes_.append(directory);
    return {first, prefixes_.size() - directory.size(), directory.size()};
}

void SourceList::push_back(std::string_view path)
{
    const std::size_t slash = path.rfind(kSeparator);
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view directory = path.substr(0, nameStart);
    const std::string_view name = path.substr(nameStart);
    const std::size_t namesBefore = names_.size();
    const std::size_t prefixesBefore = prefixes_.size();
    const std::size_t runsBefore = runs_.size();
    try {
        if (runs_.empty() || RunDirectory(runs_.back()) != directory)
            runs_.push_back(NewRun(directory, size()));
        names_.append(name);
        nameEnds_.push_back(names_.size());
    } catch (...) {
        names_.resize(namesBefore);
        prefixes_.resize(prefixesBefore);
        runs_.resize(runsBefore);
        throw;
    }
}

std::string_view SourceList::Directory(std::size_t i) const
{
    const auto after =
        std::upper_bound(runs_.begin(), runs_.end(), std::uint64_t{i},
                         [](std::uint64_t index, const Run& run) { return index < run.first; });
    return RunDirectory(*std::prev(after));
}

std::string SourceList::operator[](std::size_t i) const
{
    const std::string_view directory = Directory(i);
    const std::string_view name = Name(i);
    std::string path;
    path.reserve(directory.size() + name.size());
    path.append(directory).append(name);
    return path;
}

std::vector<std::string> SourceList::Paths() const
{
    std::vector<std::string> paths;
    paths.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        paths.push_back((*this)[i]);
    return paths;
}

bool operator==(const SourceList& list, const std::vector<std::string>& paths)
{
    if (list.size() != paths.size())
        return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string_view directory = list.Directory(i);
        const std::string_view name = list.Name(i);
        const std::string_view path = paths[i];
        if (path.size() != directory.size() + name.size() || !path.starts_with(directory) ||
            !path.ends_with(name))
            return false;
    }
    return true;
}

bool operator==(const SourceList& a, const SourceList& b)
{
    if (a.size() != b.size())
        return false;
    // Both split a path at its last separator, so equal paths have equal parts.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a.Name(i) != b.Name(i) || a.Directory(i) != b.Directory(i))
            return false;
    }
    return true;
}
