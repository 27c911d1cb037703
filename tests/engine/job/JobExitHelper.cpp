// A tiny application for the process-end test: starts a job the way the main window does,
// serves its notices from a main loop, and returns from main in the middle of the job after
// the given number of Progress notices and a short pause, calling what the application calls
// after its event loop.
// Usage: job_exit_helper INDIR OUTDIR PROGRESS_COUNT PAUSE_MS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "TestMainLoop.h"
#include "job/ConvertThread.h"

namespace {

class CountingWindow : public ConvertNotices {
public:
    int progress = 0;
    bool ended = false;
    void Progress() override { ++progress; }
    void done() override { ended = true; }
    void JobFailed(const JobFailure& failure) override
    {
        std::fprintf(stderr, "failed: %s: %s\n", failure.source.c_str(), failure.message.c_str());
    }
};

// The outputs that have their names in dir now.
int NamedOutputs(const char* dir)
{
    int named = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        named += entry.path().extension() == ".jpg" ? 1 : 0;
    return named;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: job_exit_helper INDIR OUTDIR PROGRESS_COUNT PAUSE_MS\n", stderr);
        return 2;
    }
    const int stopAfter = std::atoi(argv[3]);
    const int pauseMs = std::atoi(argv[4]);
    CountingWindow window;
    int named = 0;
    {
        TestMainLoop loop;
        Convert& job = NewConverter(window);
        job.InDir = argv[1];
        job.OutDir = argv[2];
        job.SetLowestPriority();
        job.ProgressiveEncoding = true;
        job.Quality = 100;
        job.Start();
        loop.RunUntil([&] { return window.progress >= stopAfter || window.ended; });
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        named = NamedOutputs(argv[2]);
        AbandonRunningJob();
    }
    std::printf("%s after %d with %d named\n", window.ended ? "ended" : "abandoned",
                window.progress, named);
    return 0;
}
