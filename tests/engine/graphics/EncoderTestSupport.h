// Helpers shared by the tests of the JPEG image object, the output files and the conversion
// step: a temporary directory, whole-file reads and writes, pictures made in memory, the
// reference encoder cjpeg and decoder djpeg, a JPEG marker walk, and a forked child for tests
// that change process-wide state (resource limits, user id, abandoned outputs).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "graphics/Bitmap.h"

namespace encoder_test {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of every entry, hidden ones included, sorted.
    std::set<std::string> Entries() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.insert(entry.path().filename().string());
        return names;
    }

private:
    std::string path_;
};

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A picture with smooth gradients and a little deterministic noise, so that every DCT
// coefficient and every quantisation table matters.
inline std::shared_ptr<TBitmap> MakePicture(int width, int height, std::uint32_t seed = 1)
{
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->SetSize(width, height);
    std::uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = static_cast<int>(state >> 28) - 8;
            auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
            row[3 * x + 0] = clamp(x * 255 / std::max(width - 1, 1) + noise);          // blue
            row[3 * x + 1] = clamp(y * 255 / std::max(height - 1, 1) - noise);         // green
            row[3 * x + 2] = clamp(((x + y) * 7) % 256 + noise / 2);                   // red
        }
    }
    return bitmap;
}

inline std::shared_ptr<TBitmap> MakeUniformPicture(int width, int height, std::uint8_t blue,
                                                   std::uint8_t green, std::uint8_t red)
{
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = bitmap->ScanLine(y) + 3 * x;
            pixel[0] = blue;
            pixel[1] = green;
            pixel[2] = red;
        }
    return bitmap;
}

// The picture as a binary PPM (P6), red first, the form cjpeg reads without adding anything.
inline void WritePpm(const std::string& path, const TBitmap& bitmap)
{
    const std::string header = "P6\n" + std::to_string(bitmap.Width()) + " " +
                               std::to_string(bitmap.Height()) + "\n255\n";
    Bytes bytes(header.begin(), header.end());
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            bytes.push_back(row[3 * x + 2]);
            bytes.push_back(row[3 * x + 1]);
            bytes.push_back(row[3 * x + 0]);
        }
    }
    WriteFile(path, bytes);
}

inline bool HaveTool(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

#define REQUIRE_TOOL(name)                                                                 \
    do {                                                                                   \
        if (!::encoder_test::HaveTool(name))                                               \
            GTEST_SKIP() << name << " is not installed (Debian package libjpeg-turbo-progs)"; \
    } while (false)

// Runs a command line of the reference tools; its output goes to a file in dir.
inline Bytes RunTool(const TempDir& dir, const std::string& arguments, const std::string& input)
{
    const std::string output = dir / "tool-output";
    const std::string command = arguments + " -outfile '" + output + "' '" + input + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
    Bytes bytes = ReadFile(output);
    std::filesystem::remove(output);
    return bytes;
}

// What cjpeg writes for the picture with the program's fixed settings.
inline Bytes ReferenceJpeg(const TempDir& dir, const TBitmap& bitmap, int quality, bool greyscale,
                           bool progressive)
{
    const std::string ppm = dir / "reference-input.ppm";
    WritePpm(ppm, bitmap);
    std::string arguments = "cjpeg -dct float -baseline -quality " + std::to_string(quality);
    if (greyscale)
        arguments += " -grayscale";
    if (progressive)
        arguments += " -progressive";
    Bytes bytes = RunTool(dir, arguments, ppm);
    std::filesystem::remove(ppm);
    return bytes;
}

// A decoded PNM picture (P5 grey or P6 colour).
struct Decoded {
    int width = 0;
    int height = 0;
    int components = 0;
    Bytes samples;
};

inline Decoded DecodeJpeg(const TempDir& dir, const Bytes& jpeg)
{
    const std::string input = dir / "decode-input.jpg";
    WriteFile(input, jpeg);
    const Bytes pnm = RunTool(dir, "djpeg -pnm", input);
    std::filesystem::remove(input);
    // Header: magic, width, height, maximum, each followed by one white-space byte.
    std::size_t pos = 0;
    auto field = [&] {
        while (pos < pnm.size() && std::isspace(pnm[pos]))
            ++pos;
        std::string text;
        while (pos < pnm.size() && !std::isspace(pnm[pos]))
            text += static_cast<char>(pnm[pos++]);
        return text;
    };
    Decoded decoded;
    const std::string magic = field();
    decoded.components = magic == "P6" ? 3 : 1;
    decoded.width = std::stoi(field());
    decoded.height = std::stoi(field());
    field();
    ++pos;
    decoded.samples.assign(pnm.begin() + static_cast<std::ptrdiff_t>(pos), pnm.end());
    return decoded;
}

// One marker segment of a JPEG stream. Entropy-coded data after SOS is skipped, and the
// restart markers met in it are counted.
struct Segment {
    std::uint8_t marker = 0;
    Bytes payload;  // without the length field
};

struct JpegLayout {
    std::vector<Segment> segments;
    int restartMarkers = 0;

    std::vector<const Segment*> All(std::uint8_t marker) const
    {
        std::vector<const Segment*> found;
        for (const Segment& segment : segments)
            if (segment.marker == marker)
                found.push_back(&segment);
        return found;
    }
    int Count(std::uint8_t marker) const { return static_cast<int>(All(marker).size()); }
};

constexpr std::uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDQT = 0xDB, kDRI = 0xDD,
                       kSOF0 = 0xC0, kSOF2 = 0xC2, kDHT = 0xC4, kAPP0 = 0xE0, kAPP14 = 0xEE,
                       kCOM = 0xFE;

inline JpegLayout ParseJpeg(const Bytes& bytes)
{
    JpegLayout layout;
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != kSOI)
        throw std::runtime_error("no SOI");
    layout.segments.push_back({kSOI, {}});
    std::size_t pos = 2;
    while (pos + 1 < bytes.size()) {
        if (bytes[pos] != 0xFF)
            throw std::runtime_error("marker expected at " + std::to_string(pos));
        const std::uint8_t marker = bytes[pos + 1];
        pos += 2;
        if (marker == kEOI) {
            layout.segments.push_back({kEOI, {}});
            if (pos != bytes.size())
                throw std::runtime_error("bytes after EOI");
            return layout;
        }
        const std::size_t length = (bytes.at(pos) << 8) | bytes.at(pos + 1);
        Segment segment{marker, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(pos + length))};
        layout.segments.push_back(std::move(segment));
        pos += length;
        if (marker == kSOS) {
            // Entropy-coded data: FF 00 is a stuffed byte, FF D0..D7 a restart marker.
            while (pos + 1 < bytes.size()) {
                if (bytes[pos] == 0xFF && bytes[pos + 1] != 0x00) {
                    if (bytes[pos + 1] >= 0xD0 && bytes[pos + 1] <= 0xD7) {
                        ++layout.restartMarkers;
                        pos += 2;
                        continue;
                    }
                    break;
                }
                ++pos;
            }
        }
    }
    throw std::runtime_error("no EOI");
}

// Runs body in a forked child, for tests that change process-wide state. The child's answer
// (empty for success, otherwise what went wrong) comes back through a pipe.
inline std::string RunInChild(const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string answer;
        try {
            answer = body();
        } catch (const std::exception& e) {
            answer = std::string("exception in child: ") + e.what();
        }
        if (!answer.empty() && ::write(pipeFds[1], answer.data(), answer.size()) < 0)
            ::_exit(2);
        ::_exit(answer.empty() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string answer;
    char buffer[512];
    ssize_t count;
    while ((count = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<std::size_t>(count));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (answer.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        answer = "child ended abnormally, status " + std::to_string(status);
    return answer;
}

}  // namespace encoder_test
