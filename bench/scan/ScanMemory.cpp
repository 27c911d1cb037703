// Scan memory: walks one directory with ScanBmpFiles, as a job does before its first file, and
// prints what the source list costs in resident memory: the process's peak before and after the
// walk (ru_maxrss), the files found, the bytes of their paths, and the bytes a file takes
// beside its path's own bytes. The walk is the only thing the process does, so the growth of
// its peak is the list's (and the walk's own buffers).
//
// usage: scan-memory DIR
#include "system/SourceScan.h"

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr long kBytesPerKiB = 1024;

long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: scan-memory DIR\n", stderr);
        return 2;
    }
    const std::string directory = argv[1];
    const long before = PeakKiB();
    const ScanResult scan = ScanBmpFiles(directory);
    const long after = PeakKiB();
    if (scan.inputUnreadable) {
        std::fprintf(stderr, "scan-memory: %s: %s\n", directory.c_str(), scan.inputReason.c_str());
        return 1;
    }
    std::uint64_t pathBytes = 0;
    for (const std::string& source : scan.sources)
        pathBytes += source.size();
    const std::size_t files = scan.sources.size();
    const double grown = double(after - before) * kBytesPerKiB;
    std::printf("files: %zu   path bytes: %llu (%.1f a file)\n", files,
                static_cast<unsigned long long>(pathBytes),
                files ? double(pathBytes) / double(files) : 0.0);
    std::printf("peak resident: %ld KiB before the walk, %ld KiB after\n", before, after);
    if (files)
        std::printf("a file: %.1f bytes in all, %.1f beside its path's own bytes\n",
                    grown / double(files), (grown - double(pathBytes)) / double(files));
    return 0;
}
