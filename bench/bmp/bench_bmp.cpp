// BMP reader benchmark. Writes its corpus (a 1920 x 1080 24-bit file, an 8-bit palette file of
// the same size and a 12000 x 8000 24-bit file) into the directory given, then measures, in one
// run and side by side:
//   - decoding each 1920 x 1080 file through TPicture::LoadFromFile against reading a file's
//     bytes into memory already touched (median of many alternating runs), as a ratio: the
//     24-bit file against itself, the palette file against the 24-bit file, whose bytes are as
//     many as the palette file decodes to;
//   - the peak memory of decoding the 12000 x 8000 file, in a child process of its own
//     (getrusage ru_maxrss before and after), against the 24-bit pixel size.
// Usage: bench_bmp [CORPUS_DIR]   (default bench/corpus)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Corpus.h"
#include "formats/Picture.h"
#include "system/Errors.h"

namespace {

namespace fs = std::filesystem;

// The corpus files, unless they are there: 24-bit ones photo-like, 8-bit ones a byte pattern
// over a 256-entry grey-blue palette.
void WriteBmp(const fs::path& path, int width, int height, int bits)
{
    if (fs::exists(path))
        return;
    if (bits == 24) {
        bench_corpus::WritePhotoLikeBmp(path, width, height, 1);
        return;
    }
    std::vector<std::uint8_t> head = bench_corpus::BmpHeaders(width, height, 8, 256);
    for (std::uint32_t i = 0; i < 256; ++i)
        for (const std::uint32_t channel : {i, 255 - i, i * 7 & 255, 0u})
            head.push_back(std::uint8_t(channel));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    const std::uint32_t rowBytes = (std::uint32_t(width) + 3) / 4 * 4;
    std::vector<char> row(rowBytes);
    for (int y = 0; y < height; ++y) {
        for (std::uint32_t i = 0; i < rowBytes; ++i)
            row[i] = char((i * 31 + std::uint32_t(y) * 17) ^ (i >> 5));
        out.write(row.data(), std::streamsize(row.size()));
    }
}

// The baseline: the file's bytes read into memory, as any program that reads a file does,
// into a buffer allocated and touched once beforehand, so that the read is timed and not the
// setting up of fresh memory (which the decoder, reusing its picture's memory, does not pay).
std::size_t ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& buffer)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status{};
    ::fstat(fd, &status);
    const auto size = std::size_t(status.st_size);
    if (buffer.size() < size)
        buffer.assign(size, 1);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer.data() + done, size - done);
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    ::close(fd);
    return done + buffer[size / 2];
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double Seconds(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Decoding file against reading baseline whole (the file itself, or one whose bytes are as
// many as the decoded picture's).
bool CompareSpeed(const std::string& label, const fs::path& file, const fs::path& baseline,
                  double target)
{
    TPicture picture;
    std::vector<std::uint8_t> buffer;
    std::size_t sink = 0;
    std::vector<double> decode, read;
    for (int i = 0; i < 5; ++i) {  // warm the page cache, the allocator and the buffer
        picture.LoadFromFile(file.string());
        sink += ReadWholeFile(baseline.string(), buffer);
    }
    for (int i = 0; i < 60; ++i) {
        decode.push_back(Seconds([&] { picture.LoadFromFile(file.string()); }));
        read.push_back(Seconds([&] { sink += ReadWholeFile(baseline.string(), buffer); }));
    }
    const double ratio = Median(decode) / Median(read);
    std::printf("%-32s decode %7.3f ms  read %7.3f ms  ratio %.2f (target <= %.1f) %s\n",
                label.c_str(), Median(decode) * 1e3, Median(read) * 1e3, ratio, target,
                ratio <= target ? "ok" : "MISSED");
    if (sink == 0)
        std::printf("(no bytes read)\n");
    return ratio <= target;
}

long MaxRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Child side: decode one file, print the growth of the peak resident set in KiB.
int PeakChild(const char* path)
{
    const long before = MaxRssKiB();
    TPicture picture;
    picture.LoadFromFile(path);
    const long after = MaxRssKiB();
    std::printf("%ld\n", after - before);
    return 0;
}

bool ComparePeak(const char* self, const fs::path& file, int width, int height)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        execl(self, self, "--peak", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    char text[64] = {};
    const ssize_t got = ::read(pipeFds[0], text, sizeof text - 1);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("peak memory: the child failed\n");
        return false;
    }
    const double grown = std::strtod(text, nullptr) * 1024.0;
    const double pixels = double(width) * height * 3;
    const double ratio = grown / pixels;
    std::printf("%-32s peak growth %.1f MiB  pixels %.1f MiB  ratio %.3f (target <= 1.1) %s\n",
                "rgb24 12000x8000 memory", grown / 1048576, pixels / 1048576, ratio,
                ratio <= 1.1 ? "ok" : "MISSED");
    return ratio <= 1.1;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 3 && std::strcmp(argv[1], "--peak") == 0)
            return PeakChild(argv[2]);
        const fs::path dir = argc > 1 ? argv[1] : "bench/corpus";
        fs::create_directories(dir);
        const fs::path rgb24 = dir / "rgb24-1920x1080.bmp";
        const fs::path pal8 = dir / "pal8-1920x1080.bmp";
        const fs::path large = dir / "rgb24-12000x8000.bmp";
        WriteBmp(rgb24, 1920, 1080, 24);
        WriteBmp(pal8, 1920, 1080, 8);
        WriteBmp(large, 12000, 8000, 24);

        bool ok = CompareSpeed("rgb24 1920x1080", rgb24, rgb24, 1.5);
        // A palette file holds a third of the bytes of its decoded picture: against a read of
        // its own bytes the decode, which writes three times as many, reads about ten times as
        // slow. Its baseline is a read of as many bytes as it decodes to, the 24-bit file.
        ok = CompareSpeed("pal8 1920x1080 (vs rgb24 read)", pal8, rgb24, 2.0) && ok;
        ok = ComparePeak("/proc/self/exe", large, 12000, 8000) && ok;
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_bmp: %s\n", e.what());
        return 2;
    }
}
