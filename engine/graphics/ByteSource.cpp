// Byte sources for the picture readers: a buffer in memory, and a regular file read through a
// read-ahead buffer. Opening a file refuses FIFOs, sockets and devices without blocking: the
// file is opened non-blocking and checked with fstat before anything is read. Large reads go
// straight from the file into the caller's memory, so a reader that asks for whole rows gets
// them without a second copy.
#include "graphics/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Errors.h"

namespace {

// Size of the read-ahead buffer: a few pages, large enough that small reads seldom reach the
// system, small enough that it never matters beside a picture's pixels.
constexpr std::size_t kReadAheadSize = 64 * 1024;

std::string SystemReason(int error)
{
    return std::strerror(error);
}

}  // namespace

MemorySource::MemorySource(const void* data, std::size_t size)
    : data_(static_cast<const std::uint8_t*>(data)), size_(size)
{
}

std::size_t MemorySource::Read(void* buffer, std::size_t size)
{
    const std::size_t count = std::min(size, size_ - position_);
    if (count != 0)
        std::memcpy(buffer, data_ + position_, count);
    position_ += count;
    return count;
}

std::uint64_t MemorySource::Skip(std::uint64_t count)
{
    const std::uint64_t skipped = std::min<std::uint64_t>(count, size_ - position_);
    position_ += static_cast<std::size_t>(skipped);
    return skipped;
}

FileSource::FileSource(const std::string& path) : path_(path)
{
    // O_NONBLOCK keeps the open itself from waiting for the writer of a FIFO; it has no effect
    // on the reads of a regular file.
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        throw EFOpenError("Cannot open the file: " + SystemReason(errno));

    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        const int error = errno;
        ::close(fd_);
        throw EFOpenError("Cannot open the file: " + SystemReason(error));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd_);
        throw EFOpenError("Cannot open the file: it is not a regular file but a device, pipe or socket");
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
    buffer_ = std::make_unique<std::uint8_t[]>(kReadAheadSize);
}

FileSource::~FileSource()
{
    ::close(fd_);
}

std::size_t FileSource::Read(void* buffer, std::size_t size)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        if (bufferStart_ < bufferEnd_) {
            const std::size_t count = std::min(size - done, bufferEnd_ - bufferStart_);
            std::memcpy(out + done, buffer_.get() + bufferStart_, count);
            bufferStart_ += count;
            done += count;
            continue;
        }
        // The buffer is empty: a large request goes straight into the caller's memory.
        const bool direct = size - done >= kReadAheadSize;
        std::uint8_t* target = direct ? out + done : buffer_.get();
        const std::size_t wanted = direct ? size - done : kReadAheadSize;
        const ssize_t got = ::read(fd_, target, wanted);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw EFOpenError("Cannot read the file: " + SystemReason(errno));
        }
        if (got == 0)
            break;
        if (direct) {
            done += static_cast<std::size_t>(got);
        } else {
            bufferStart_ = 0;
            bufferEnd_ = static_cast<std::size_t>(got);
        }
    }
    position_ += done;
    return done;
}

std::uint64_t FileSource::Skip(std::uint64_t count)
{
    const std::uint64_t buffered = std::min<std::uint64_t>(count, bufferEnd_ - bufferStart_);
    bufferStart_ += static_cast<std::size_t>(buffered);
    position_ += buffered;
    std::uint64_t rest = count - buffered;
    if (rest == 0)
        return count;

    // The file's size as fstat gave it bounds the skip; a file that shrinks meanwhile ends
    // the next read early, which the reader reports as a short file.
    rest = std::min(rest, size_ > position_ ? size_ - position_ : 0);
    if (rest != 0 && ::lseek(fd_, static_cast<off_t>(rest), SEEK_CUR) < 0)
        throw EFOpenError("Cannot read the file: " + SystemReason(errno));
    position_ += rest;
    return buffered + rest;
}
