// The work of the encoder threads of a job: each converts its files with the job's settings,
// and hands the memory of a large picture back to the system at once (kLargePictureBytes,
// JobPlan.h).
#include "job/JobEncoders.h"

#include <cstdint>
#include <utility>

#include "conversion/OutputName.h"
#include "job/JobPlan.h"
#include "system/UsableMemory.h"

namespace {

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

std::unique_ptr<EncoderPool::FileEncoder>
NewJobFileEncoder(std::shared_ptr<const SourceList> sources,
                  std::shared_ptr<const OutputDirectory> outDir, const EncoderSettings& settings)
{
    return std::make_unique<JobFileEncoder>(std::move(sources), std::move(outDir), settings);
}
