// Scan benchmark: builds a tree of 100,000 files in 1,000 directories (a third of them
// ".bmp", some in capitals) and times ScanBmpFiles against `find DIR -iname '*.bmp'` on the
// same tree, alternating the two, and prints the ratio of their medians. find is started
// directly, without a shell, and timed from its start to its end; the files it lists are
// counted and must be as many as the scan found.
//
// usage: bench_scan [DIR]   (default: bench/corpus/scan under the current directory)
#include "system/SourceScan.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

void MakeTree(const fs::path& root)
{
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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs find over root and returns the number of paths it printed, or -1 if it failed; seconds
// is the time from its start to its end.
long RunFind(const fs::path& root, double& seconds)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string dir = root.string();
    char* const argv[] = {const_cast<char*>("find"), const_cast<char*>(dir.c_str()),
                          const_cast<char*>("-iname"), const_cast<char*>("*.bmp"), nullptr};
    const auto start = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "find", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    long lines = 0;
    char buffer[65536];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        lines += std::count(buffer, buffer + got, '\n');
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return lines;
}

}  // namespace

int main(int argc, char** argv)
{
    const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path("bench/corpus/scan");
    MakeTree(root);

    std::vector<double> scanTimes, findTimes;
    std::size_t found = 0;
    for (int round = 0; round < 11; ++round) {
        auto start = Clock::now();
        found = ScanBmpFiles(root.string()).sources.size();
        scanTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());

        double seconds = 0;
        const long listed = RunFind(root, seconds);
        if (listed < 0) {
            std::fprintf(stderr, "bench_scan: find failed\n");
            return 1;
        }
        if (std::size_t(listed) != found) {
            std::fprintf(stderr, "bench_scan: the scan found %zu files, find %ld\n", found, listed);
            return 1;
        }
        findTimes.push_back(seconds);
    }
    const double scan = Median(scanTimes), find = Median(findTimes);
    std::printf("files found: %zu by both\n", found);
    std::printf("ScanBmpFiles: %.1f ms   find -iname: %.1f ms   ratio: %.2f (target <= 1.3)\n",
                scan * 1e3, find * 1e3, scan / find);
    return 0;
}
