// How much memory, and how many processors, the program may use: the smaller of the machine's
// physical memory and the memory limit of the process's control group, and the processors of
// the process's affinity mask; and what the allocator keeps of freed memory. A picture is
// refused before it is decoded when it would need more than the usable memory, since going past
// it ends with the system killing the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The smaller of physical memory and the control-group limit, in bytes; 0 when neither is
// known. Read once per process.
std::uint64_t UsableMemoryBytes();

// Processors this process may run on (its affinity mask); at least 1.
unsigned UsableProcessors();

// Hands the memory that the allocator keeps from freed blocks, in every thread's arena, back
// to the system.
void ReturnFreedMemory() noexcept;

// The allocator's keeping of freed memory: what every thread may keep of the memory it freed,
// so that what it allocates next finds it there.
//
// Blocks of kLargeBlockBytes or more get mappings of their own and go back to the system when
// they are freed: left to itself, glibc would raise that threshold to the size of the largest
// block freed so far (up to 32 MiB) and keep such blocks in the arena of the thread that freed
// them. Smaller blocks come from the arena of the thread that asks, and freed memory at the top
// of an arena stays there until it exceeds keptPerThread, when the arena is trimmed down
// (glibc's own trim threshold stays at 128 KiB once the mapping threshold is set). So each
// thread keeps at most keptPerThread of freed memory beside the blocks it uses; the caller
// counts that in its budget. Affects every thread of the process; ReturnFreedMemory still
// gives back everything kept.
void KeepFreedMemoryPerThread(std::size_t keptPerThread) noexcept;
inline constexpr std::size_t kLargeBlockBytes = std::size_t{8} << 20;
// What KeepFreedMemoryPerThread keeps per thread at least: glibc's default trim threshold.
inline constexpr std::size_t kLeastKeptPerThread = std::size_t{128} << 10;

namespace UsableMemory {

// The machine's physical memory in bytes; 0 when the system does not say.
std::uint64_t PhysicalBytes();

// The smallest memory limit set on the process's control group or any group above it; 0 when
// none is set. groups is the text of /proc/self/cgroup; root is where the control-group file
// systems are mounted (/sys/fs/cgroup). The unified hierarchy's memory.max is read, at root
// or at root/unified, and the older memory controller's memory.limit_in_bytes at root/memory.
// A limit file that is missing, cannot be read or holds no number counts as no limit.
std::uint64_t ControlGroupLimit(const std::string& groups, const std::string& root);

// The same, with the groups read from groupsFile (/proc/self/cgroup). A groups file that
// cannot be read counts as no limit: what the system does not tell never ends a job.
std::uint64_t ControlGroupLimitOf(const std::string& groupsFile, const std::string& root);

}  // namespace UsableMemory
