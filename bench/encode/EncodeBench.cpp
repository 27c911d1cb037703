// Benchmark of the conversion of one file against a bare libjpeg loop, side by side in one run.
//
// Corpus: photo-like 24-bit BMP files (bench/common), generated on first use
// into the corpus directory: N files of 1920 x 1080 for the time, one of 12000 x 8000 for the
// peak memory. Both sides read the file, encode with the same settings and write the output;
// the bare loop encodes the pixels where they lie in the file it read, into jpeg_mem_dest, and
// writes the result with one write. Settings: the defaults (quality 100, progressive, colour)
// and quality 75 baseline colour.
//
// Time: every file of the corpus through each side, the sides alternating, best of the
// rounds. Peak memory: ru_maxrss of a fresh child process per side and setting.
//
// Usage: bench_encode [--corpus DIR] [--files N] [--rounds R] [--no-memory] [--no-time]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BareEncoder.h"
#include "Corpus.h"
#include "conversion/Conversion.h"

namespace {

constexpr int kCorpusWidth = 1920;
constexpr int kCorpusHeight = 1080;
constexpr int kLargeWidth = 12000;
constexpr int kLargeHeight = 8000;
constexpr double kTarget = 1.05;

struct Setting {
    const char* name;
    int quality;
    bool progressive;
};
constexpr Setting kSettings[] = {{"q100-progressive", 100, true}, {"q75-baseline", 75, false}};

const Setting& SettingNamed(const std::string& name)
{
    for (const Setting& setting : kSettings)
        if (name == setting.name)
            return setting;
    throw std::runtime_error("unknown setting " + name);
}

std::string EnsureFile(const std::string& dir, const std::string& name, int width, int height,
                       std::uint32_t seed)
{
    const std::string path = dir + "/" + name;
    bench_corpus::EnsurePhotoLikeBmp(path, width, height, seed);
    return path;
}

// --- the bare loop ---------------------------------------------------------------------------

void BareEncodeFile(const std::string& source, const std::string& output, const Setting& setting)
{
    bench_corpus::BareEncoder(setting.quality, setting.progressive).Convert(source, output);
}

// --- the two sides -----------------------------------------------------------------------------

EncoderSettings ProgramSettings(const Setting& setting)
{
    EncoderSettings settings;
    settings.Greyscale = false;
    settings.ProgressiveEncoding = setting.progressive;
    settings.Quality = static_cast<std::uint8_t>(setting.quality);
    settings.Smoothing = false;
    return settings;
}

std::string OutputName(const std::string& dir, const std::string& source)
{
    return dir + "/" + std::filesystem::path(source).stem().string() + ".jpg";
}

// One file through the conversion step, into the output folder opened once: prepared, and
// published as a file saved alone is (its data synced on the way).
void ConvertFile(ConversionStep& step, const std::string& source, const OutputDirectory& dir,
                 const std::string& output)
{
    PreparedOutput prepared = step.PrepareBitmapFile(source, dir, output, {});
    PublishPreparedOutput(prepared);
}

double TimeProgram(const std::vector<std::string>& sources, const std::string& outDir,
                   const Setting& setting)
{
    const auto start = std::chrono::steady_clock::now();
    ConversionStep step(ProgramSettings(setting));
    const OutputDirectory dir(outDir);
    for (const std::string& source : sources)
        ConvertFile(step, source, dir, OutputName(outDir, source));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double TimeBare(const std::vector<std::string>& sources, const std::string& outDir,
                const Setting& setting)
{
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& source : sources)
        BareEncodeFile(source, OutputName(outDir, source), setting);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Peak resident memory in MiB of a fresh process converting one file on one side.
double PeakOfChild(const char* self, const std::string& side, const Setting& setting,
                   const std::string& source, const std::string& output)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/proc/self/exe", self, "--peak-child", side.c_str(), setting.name, source.c_str(),
                output.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error("peak-memory child failed for " + side);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int PeakChild(const std::string& side, const std::string& settingName, const std::string& source,
              const std::string& output)
{
    const Setting& setting = SettingNamed(settingName);
    if (side == "program") {
        ConversionStep step(ProgramSettings(setting));
        ConvertFile(step, source, OutputDirectory(OutputDirectoryOf(output)), output);
    } else {
        BareEncodeFile(source, output, setting);
    }
    return 0;
}

const char* Verdict(double ratio)
{
    return ratio <= kTarget ? "within target" : "ABOVE TARGET";
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 6 && std::string(argv[1]) == "--peak-child")
            return PeakChild(argv[2], argv[3], argv[4], argv[5]);

        std::string corpus = QUILLMERE_BENCH_CORPUS;
        int files = 100;
        int rounds = 2;
        bool memory = true;
        bool time = true;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--corpus" && i + 1 < argc)
                corpus = argv[++i];
            else if (arg == "--files" && i + 1 < argc)
                files = std::max(1, std::atoi(argv[++i]));
            else if (arg == "--rounds" && i + 1 < argc)
                rounds = std::max(1, std::atoi(argv[++i]));
            else if (arg == "--no-memory")
                memory = false;
            else if (arg == "--no-time")
                time = false;
            else {
                std::fprintf(
                    stderr,
                    "usage: %s [--corpus DIR] [--files N] [--rounds R] [--no-memory] [--no-time]\n",
                    argv[0]);
                return 2;
            }
        }
        std::filesystem::create_directories(corpus + "/out-program");
        std::filesystem::create_directories(corpus + "/out-bare");

        if (time) {
            std::printf("generating or checking %d photo-like %d x %d files in %s\n", files,
                        kCorpusWidth, kCorpusHeight, corpus.c_str());
            std::vector<std::string> sources;
            for (int i = 0; i < files; ++i)
                sources.push_back(EnsureFile(corpus, "photo" + std::to_string(i) + ".bmp",
                                             kCorpusWidth, kCorpusHeight,
                                             static_cast<std::uint32_t>(i + 1)));
            std::vector<std::uint8_t> bytes;
            for (const std::string& source : sources)  // into the page cache for both sides
                bench_corpus::ReadWholeFile(source, bytes);
            for (const Setting& setting : kSettings) {
                double program = 1e300, bare = 1e300;
                for (int round = 0; round < rounds; ++round) {
                    // Alternate which side goes first.
                    if (round % 2 == 0) {
                        program = std::min(program,
                                           TimeProgram(sources, corpus + "/out-program", setting));
                        bare = std::min(bare, TimeBare(sources, corpus + "/out-bare", setting));
                    } else {
                        bare = std::min(bare, TimeBare(sources, corpus + "/out-bare", setting));
                        program = std::min(program,
                                           TimeProgram(sources, corpus + "/out-program", setting));
                    }
                }
                const double ratio = program / bare;
                std::printf(
                    "time  %-17s %d files: program %.3f s, bare libjpeg %.3f s, ratio %.3f (%s)\n",
                    setting.name, files, program, bare, ratio, Verdict(ratio));
            }
        }

        if (memory) {
            std::printf("generating or checking one %d x %d file\n", kLargeWidth, kLargeHeight);
            const std::string large =
                EnsureFile(corpus, "large.bmp", kLargeWidth, kLargeHeight, 999);
            for (const Setting& setting : kSettings) {
                const double program = PeakOfChild(argv[0], "program", setting, large,
                                                   corpus + "/out-program/large.jpg");
                const double bare =
                    PeakOfChild(argv[0], "bare", setting, large, corpus + "/out-bare/large.jpg");
                const double ratio = program / bare;
                std::printf(
                    "peak  %-17s %d x %d: program %.1f MiB, bare libjpeg %.1f MiB, ratio %.3f (%s)\n",
                    setting.name, kLargeWidth, kLargeHeight, program, bare, ratio, Verdict(ratio));
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_encode: %s\n", e.what());
        return 1;
    }
}
