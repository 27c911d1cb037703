// The list of a job's sources, held in little memory: a million paths take little more than
// their file names. It reads like a list of paths (size, operator[], iteration, each entry a
// std::string), in the order the paths were added, each exactly as given, byte for byte.
//
// Each path is kept as its directory part (up to and including its last '/'; empty when it has
// none) and its file name (the rest). The file names lie one after another in one buffer, with
// the end of each; the directory parts are kept once for each run of consecutive entries that
// share one, and a run's directory part is taken from the run before it where that one's
// already holds it (a walk that comes back up into a directory, or goes down into one). So an
// entry costs its file name's bytes and 8 bytes, and a run 24 bytes and at most its
// directory part's bytes.
//
// The list only grows; it is built first and then read, by any number of threads at once
// (every const member reads only). It does not sort, compare or check paths, and no byte of a
// path is special but '/'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

class SourceList {
public:
    // Reads the list entry by entry; each entry is made when it is read.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string;

        const_iterator() = default;
        std::string operator*() const { return (*list_)[index_]; }
        const_iterator& operator++()
        {
            ++index_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }

    private:
        friend class SourceList;
        const_iterator(const SourceList* list, std::size_t index) : list_(list), index_(index) {}
        const SourceList* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string;
    using size_type = std::size_t;

    SourceList() = default;
    SourceList(std::initializer_list<std::string_view> paths)
    {
        for (const std::string_view path : paths)
            push_back(path);
    }

    // Adds path at the end. Throws std::bad_alloc when it cannot be held; the list is then as
    // it was.
    void push_back(std::string_view path);

    std::size_t size() const noexcept { return nameEnds_.size(); }
    bool empty() const noexcept { return nameEnds_.empty(); }

    // The path of entry i (i below size()).
    std::string operator[](std::size_t i) const;
    // Its directory part: up to and including the last '/', empty when the path has none.
    std::string_view Directory(std::size_t i) const;
    // Its file name: what follows the last '/', the whole path when it has none.
    std::string_view Name(std::size_t i) const
    {
        const std::uint64_t start = i == 0 ? 0 : nameEnds_[i - 1];
        return std::string_view(names_).substr(start, nameEnds_[i] - start);
    }

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Every path, as a list of strings.
    std::vector<std::string> Paths() const;

    friend bool operator==(const SourceList& list, const std::vector<std::string>& paths);
    friend bool operator==(const SourceList& a, const SourceList& b);

private:
    // Consecutive entries from `first` on whose directory part is prefixes_[start, start + length).
    struct Run {
        std::uint64_t first;
        std::uint64_t start;
        std::uint64_t length;
    };

    std::string_view RunDirectory(const Run& run) const
    {
        return std::string_view(prefixes_).substr(run.start, run.length);
    }
    // The directory part that a new run starting at entry `first` names; adds bytes to prefixes_
    // only where no earlier run's directory part holds it.
    Run NewRun(std::string_view directory, std::uint64_t first);

    std::string names_;                    // the file names, one after another
    std::vector<std::uint64_t> nameEnds_;  // where each entry's file name ends in names_
    std::string prefixes_;                 // the directory parts of the runs
    std::vector<Run> runs_;                // ascending in first; the first starts at entry 0
};
