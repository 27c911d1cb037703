// Helpers shared by the tests of the JPEG image object, the output files and the conversion
// step: pictures made in memory, the reference encoder cjpeg and decoder djpeg, and a forked
// child for tests that change process-wide state (resource limits, user id, abandoned outputs).
// The temporary directory, file reads and the JPEG marker walk come from tests/support.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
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

#include "ChildWaits.h"
#include "Files.h"
#include "JpegSegments.h"
#include "formats/Bitmap.h"

namespace encoder_test {

using namespace test_support;

inline Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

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
            row[3 * x + 0] = clamp(x * 255 / std::max(width - 1, 1) + noise);   // blue
            row[3 * x + 1] = clamp(y * 255 / std::max(height - 1, 1) - noise);  // green
            row[3 * x + 2] = clamp(((x + y) * 7) % 256 + noise / 2);            // red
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
    const std::string header =
        "P6\n" + std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n255\n";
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

#define REQUIRE_TOOL(name)                                                                         \
    do {                                                                                           \
        if (!::encoder_test::HaveTool(name))                                                       \
            GTEST_FAIL() << name << " is missing: the set-up installs it (libjpeg-turbo-progs)";   \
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

// Runs body in a forked child, for tests that change process-wide state. The child's answer
// (empty for success, otherwise what went wrong) comes back through a pipe. A child that has
// not ended after five minutes (a guard, far beyond any body's time) is killed, and the answer
// says so, so that a hang fails the test instead of holding it until CTest's timeout.
inline std::string RunInChild(const std::function<std::string()>& body)
{
    constexpr std::chrono::minutes kHangGuard{5};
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
    const test_support::Deadline giveUp = std::chrono::steady_clock::now() + kHangGuard;
    bool hung = false;
    std::string answer;
    char buffer[512];
    for (;;) {
        if (!test_support::ReadableBefore(pipeFds[0], giveUp)) {
            hung = true;
            break;
        }
        const ssize_t count = ::read(pipeFds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeFds[0]);
    // The answer ends as the child exits; the exit is waited for under the same guard.
    hung = hung || !test_support::EndedBefore(pid, giveUp);
    if (hung)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (hung)
        return "the child did not end within " + std::to_string(kHangGuard.count()) +
               " minutes and was killed" + (answer.empty() ? std::string() : ": " + answer);
    if (answer.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        answer = "child ended abnormally, status " + std::to_string(status);
    return answer;
}

}  // namespace encoder_test
