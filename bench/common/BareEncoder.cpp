#include "BareEncoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace bench_corpus {
namespace {

struct JumpingErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JumpingErrorManager*>(cinfo->err)->jump, 1);
}

std::uint32_t GetLE32(const std::uint8_t* at)
{
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void WriteWholeFile(const std::filesystem::path& path, const unsigned char* data, std::size_t size,
                    OutputSync sync)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path.string());
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    const bool synced = sync == OutputSync::kNone || ::fdatasync(fd) == 0;
    if (::close(fd) != 0 || !written || !synced)
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& data)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info{};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        throw std::runtime_error("cannot open " + path.string());
    data.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t got = ::read(fd, data.data() + done, data.size() - done);
        if (got <= 0)
            throw std::runtime_error("cannot read " + path.string());
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
}

struct BareEncoder::State {
    JumpingErrorManager err{};
    jpeg_compress_struct cinfo{};
    int quality;
    bool progressive;
    std::vector<std::uint8_t> file;

    // Encodes the BMP in file. Holds only trivially destructible locals, as the error exit
    // jumps back here.
    bool EncodeGuarded(unsigned char** output, unsigned long* outputSize)
    {
        if (setjmp(err.jump))
            return false;
        const std::uint8_t* bytes = file.data();
        const std::uint32_t offset = GetLE32(bytes + 10);
        const int width = static_cast<int>(GetLE32(bytes + 18));
        const int height = static_cast<int>(GetLE32(bytes + 22));
        const std::size_t rowBytes = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
        jpeg_mem_dest(&cinfo, output, outputSize);
        cinfo.image_width = static_cast<JDIMENSION>(width);
        cinfo.image_height = static_cast<JDIMENSION>(height);
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&cinfo);
        cinfo.dct_method = JDCT_FLOAT;
        jpeg_set_quality(&cinfo, quality, TRUE);
        if (progressive)
            jpeg_simple_progression(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        constexpr JDIMENSION kRowsPerCall = 16;
        JSAMPROW rows[kRowsPerCall];
        while (cinfo.next_scanline < cinfo.image_height) {
            const JDIMENSION count =
                std::min(kRowsPerCall, cinfo.image_height - cinfo.next_scanline);
            for (JDIMENSION i = 0; i < count; ++i) {  // bottom-up rows
                const std::size_t fromBottom = std::size_t(height) - 1 - (cinfo.next_scanline + i);
                rows[i] = const_cast<JSAMPROW>(bytes + offset + fromBottom * rowBytes);
            }
            jpeg_write_scanlines(&cinfo, rows, count);
        }
        jpeg_finish_compress(&cinfo);
        return true;
    }
};

BareEncoder::BareEncoder(int quality, bool progressive) : state_(std::make_unique<State>())
{
    state_->quality = quality;
    state_->progressive = progressive;
    state_->cinfo.err = jpeg_std_error(&state_->err.pub);
    state_->err.pub.error_exit = ErrorExit;
    jpeg_create_compress(&state_->cinfo);
}

BareEncoder::~BareEncoder()
{
    jpeg_destroy_compress(&state_->cinfo);
}

void BareEncoder::Convert(const std::filesystem::path& source, const std::filesystem::path& output,
                          OutputSync sync)
{
    ReadWholeFile(source, state_->file);
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    const bool ok = state_->EncodeGuarded(&encoded, &encodedSize);
    if (!ok) {
        jpeg_abort_compress(&state_->cinfo);
        std::free(encoded);
        throw std::runtime_error("cannot encode " + source.string());
    }
    try {
        WriteWholeFile(output, encoded, encodedSize, sync);
    } catch (...) {
        std::free(encoded);
        throw;
    }
    std::free(encoded);
}

}  // namespace bench_corpus
