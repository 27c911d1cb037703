// One file converted by a conversion step the way a job converts it (JobEncoders.cpp,
// JobOutputs.cpp): the output folder opened first, the source prepared into a temporary file
// that waits for its group's data sync, the group (this file alone) synced, the file published
// under its name, then the folder's names synced.
#pragma once

#include <string>

#include "conversion/Conversion.h"
#include "system/OutputFile.h"

namespace test_support {

// output is a file in dir. Throws what the job's failure for this file would be; returns 0, or
// the first error with which the file system refused a sync.
inline int ConvertAsAJob(ConversionStep& step, const std::string& source,
                         const OutputDirectory& dir, const std::string& output)
{
    OutputGroupSync groupSync(dir);
    PreparedOutput prepared =
        step.PrepareBitmapFile(source, dir, output, {}, nullptr, DataSync::kInAGroup);
    int refusal = 0;
    if (prepared.file && prepared.file->WaitsForSync()) {
        PendingOutputFile* const group[] = {prepared.file.get()};
        refusal = groupSync.Sync(group);
    }
    const int published = PublishPreparedOutput(prepared);
    const int named = SyncOutputDirectory(dir);
    return refusal != 0 ? refusal : published != 0 ? published : named;
}

// The same with the folder of output as the output folder.
inline int ConvertAsAJob(ConversionStep& step, const std::string& source, const std::string& output)
{
    const OutputDirectory dir(OutputDirectoryOf(output));
    return ConvertAsAJob(step, source, dir, output);
}

}  // namespace test_support
