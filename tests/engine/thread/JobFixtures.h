// Small fixtures for the job tests: a temporary directory, a 24-bit BMP writer of its own (so
// the files do not come from the program's reader), and a look at the markers of a JPEG file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "quillmere-job-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

inline void PutLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A bottom-up 24-bit BMP with a smooth pattern that depends on seed.
inline void WriteBmp(const fs::path& path, int width, int height, unsigned seed = 1)
{
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t imageBytes = rowBytes * static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> file;
    file.reserve(54 + imageBytes);
    file.push_back('B');
    file.push_back('M');
    PutLE(file, 54 + imageBytes, 4);
    PutLE(file, 0, 4);
    PutLE(file, 54, 4);
    PutLE(file, 40, 4);
    PutLE(file, static_cast<std::uint32_t>(width), 4);
    PutLE(file, static_cast<std::uint32_t>(height), 4);
    PutLE(file, 1, 2);
    PutLE(file, 24, 2);
    PutLE(file, 0, 4);
    PutLE(file, imageBytes, 4);
    PutLE(file, 2835, 4);
    PutLE(file, 2835, 4);
    PutLE(file, 0, 4);
    PutLE(file, 0, 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            file.push_back(static_cast<std::uint8_t>(x * 7 + seed * 31));
            file.push_back(static_cast<std::uint8_t>(y * 5 + seed * 17));
            file.push_back(static_cast<std::uint8_t>((x + y) * 3 + seed));
        }
        for (std::uint32_t pad = static_cast<std::uint32_t>(width) * 3; pad < rowBytes; ++pad)
            file.push_back(0);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
}

inline std::vector<std::uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the markers of a JPEG stream say about the settings it was encoded with.
struct JpegMarkers {
    bool valid = false;
    bool progressive = false;
    int components = 0;
    std::vector<int> firstQuantTable;  // the 64 values of the first table, in stream order
};

inline JpegMarkers InspectJpeg(const fs::path& path)
{
    const std::vector<std::uint8_t> data = ReadAll(path);
    JpegMarkers markers;
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return markers;
    std::size_t at = 2;
    while (at + 4 <= data.size() && data[at] == 0xFF) {
        const int marker = data[at + 1];
        const std::size_t length = (std::size_t(data[at + 2]) << 8) | data[at + 3];
        const std::size_t body = at + 4;
        if (marker == 0xDB && markers.firstQuantTable.empty() && body + 65 <= data.size()) {
            for (std::size_t i = 0; i < 64; ++i)
                markers.firstQuantTable.push_back(data[body + 1 + i]);
        } else if ((marker == 0xC0 || marker == 0xC2) && body + 6 <= data.size()) {
            markers.progressive = marker == 0xC2;
            markers.components = data[body + 5];
        } else if (marker == 0xDA) {
            markers.valid = markers.components != 0 && data[data.size() - 2] == 0xFF &&
                            data[data.size() - 1] == 0xD9;
            break;
        }
        at += 2 + length;
    }
    return markers;
}
