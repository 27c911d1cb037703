// The encoders of one conversion job, set up with the job's settings: the work of each encoder
// thread, a conversion step of its own. The pool's shape and the job's rule for its open files
// are the job's plan (JobPlan.h). Nothing here depends on the user interface.
#pragma once

#include <memory>
#include <string>

#include "conversion/Conversion.h"
#include "job/EncoderPool.h"
#include "system/SourceList.h"

// The work of one encoder of a job: converts source `index` of sources into a pending file in
// the job's output directory (shared by every encoder, OutputFile.h) with the job's settings,
// its data waiting for a group sync (DataSync::kInAGroup). Each picture goes when its file is
// done; what its memory leaves to the next file is the allocator's policy
// (KeepFreedMemoryPerThread).
std::unique_ptr<EncoderPool::FileEncoder>
NewJobFileEncoder(std::shared_ptr<const SourceList> sources,
                  std::shared_ptr<const OutputDirectory> outDir, const EncoderSettings& settings);
