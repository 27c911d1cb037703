// The encoder pool of one conversion job (EncoderPool.h), set up with the job's settings: one
// conversion step per encoder thread, the files in flight bounded by the open-file limit, and
// a memory budget taken from the memory the process may use. Nothing here depends on the user
// interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Conversion.h"
#include "EncoderPool.h"

using SourceList = std::vector<std::string>;

// A pool of up to `threads` encoder threads for the files of sources, writing into outDir; its
// memory budget is a share of usableMemory (0: what the system says). Raises the soft open-file
// limit to the hard one. Null when not even one encoder thread can be had: the job's worker
// then converts alone.
std::unique_ptr<EncoderPool> NewJobEncoderPool(const std::shared_ptr<const SourceList>& sources,
                                               const std::string& outDir, const EncoderSettings& settings,
                                               unsigned threads, std::uint64_t usableMemory) noexcept;
