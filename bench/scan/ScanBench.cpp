// Scan benchmark: builds a tree of 100,000 files in 1,000 directories (a third of them
// ".bmp", some in capitals) and times CollectBmpFiles against `find DIR -iname '*.bmp'` on the
// same tree, alternating the two, and prints the ratio of their medians.
//
// usage: bench_scan [DIR]   (default: bench/corpus/scan under the current directory)
#include "SourceScan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDirectories = 1000;
constexpr int kFilesPerDirectory = 100;

void MakeTree(const fs::path& root) {
    if (fs::exists(root / "complete"))
        return;
    fs::remove_all(root);
    for (int d = 0; d < kDirectories; ++d) {
        // Ten top-level directories, each with a hundred below it.
        fs::path dir = root / ("group" + std::to_string(d % 10)) / ("dir" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < kFilesPerDirectory; ++f) {
            const char* extension = f % 3 == 0 ? ".bmp" : f % 3 == 1 ? ".txt" : ".BMP.old";
            if (f % 10 == 0)
                extension = ".BMP";
            std::ofstream(dir / ("picture" + std::to_string(f) + extension));
        }
    }
    std::ofstream(root / "complete");
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path("bench/corpus/scan");
    MakeTree(root);
    const std::string findCommand = "find '" + root.string() + "' -iname '*.bmp' > /dev/null";

    std::vector<double> scanTimes, findTimes;
    std::size_t found = 0;
    for (int round = 0; round < 11; ++round) {
        auto start = Clock::now();
        found = CollectBmpFiles(root.string()).size();
        scanTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());

        start = Clock::now();
        if (std::system(findCommand.c_str()) != 0) {
            std::fprintf(stderr, "bench_scan: find failed\n");
            return 1;
        }
        findTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double scan = Median(scanTimes), find = Median(findTimes);
    std::printf("files found: %zu\n", found);
    std::printf("CollectBmpFiles: %.1f ms   find -iname: %.1f ms   ratio: %.2f (target <= 1.3)\n",
                scan * 1e3, find * 1e3, scan / find);
    return 0;
}
