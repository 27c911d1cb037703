// Byte sources for the picture readers: a buffer in memory, and a regular file read through a
// read-ahead buffer. Opening a file refuses FIFOs, sockets and devices without blocking: the
// file is opened non-blocking and checked with fstat before anything is read (a socket, which
// cannot be opened, is told by its type after the failed open). Large reads go straight from
// the file into the caller's memory (ByteSource::kReadAheadBytes), so a reader that asks for
// whole rows gets them without a second copy.
#include "formats/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "formats/ParallelJpeg.h"
#include "system/Errors.h"

namespace {

constexpr const char* kNotRegular = "Cannot open the file: it is not a regular file";

// The failures of the system calls below, with the system's reason and its number.
[[noreturn]] void FailOpen(int error)
{
    throw EFOpenError(std::string("Cannot open the file: ") + std::strerror(error), error);
}

[[noreturn]] void FailRead(int error)
{
    throw EFOpenError(std::string("Cannot read the file: ") + std::strerror(error), error);
}

// One read(2), repeated when a signal interrupts it; 0 at the end of the file.
std::size_t ReadSome(int fd, std::uint8_t* target, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, target, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            FailRead(errno);
    }
}

// BMP rows have at most three bytes of padding; the padding read with the rows lands in a
// buffer of this size.
constexpr std::size_t kMostRowPadding = 8;

// Reads count rows of rowBytes bytes, each followed by skip bytes of padding, from offset on
// with preadv, many rows per call; returns how many were read whole (fewer only at the end of
// the file). On any thread: the file's position is not used.
std::size_t PreadRows(int fd, std::uint64_t offset, std::uint8_t* const* rows, std::size_t count,
                      std::size_t rowBytes, std::size_t skip)
{
    std::uint8_t padding[kMostRowPadding];
    const std::size_t unit = rowBytes + skip;
    constexpr std::size_t kMaxVectors = IOV_MAX;
    iovec vectors[kMaxVectors];
    std::size_t done = 0;
    std::size_t have = 0;  // bytes of row `done` (with its padding) read already
    while (done < count) {
        std::size_t n = 0;
        if (have < rowBytes)
            vectors[n++] = {rows[done] + have, rowBytes - have};
        if (skip != 0)
            vectors[n++] = {padding, unit - std::max(have, rowBytes)};
        for (std::size_t r = done + 1; r < count && n + 2 <= kMaxVectors; ++r) {
            vectors[n++] = {rows[r], rowBytes};
            if (skip != 0)
                vectors[n++] = {padding, skip};
        }
        ssize_t got;
        do {
            got = ::preadv(fd, vectors, static_cast<int>(n), static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            FailRead(errno);
        if (got == 0)
            return done;
        offset += static_cast<std::uint64_t>(got);
        const std::size_t read = have + static_cast<std::size_t>(got);
        done += read / unit;
        have = read % unit;  // a short read may stop inside a row
    }
    return done;
}

}  // namespace

std::size_t ByteSource::ReadRows(std::uint8_t* const* rows, std::size_t count, std::size_t rowBytes,
                                 std::size_t skip)
{
    for (std::size_t i = 0; i < count; ++i)
        if (Read(rows[i], rowBytes) != rowBytes || Skip(skip) != skip)
            return i;
    return count;
}

MemorySource::MemorySource(const void* data, std::size_t size)
    : data_(static_cast<const std::uint8_t*>(data)), size_(size)
{}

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

std::size_t MemorySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size)
{
    if (offset >= size_)
        return 0;
    const std::size_t count = std::min<std::size_t>(size, size_ - static_cast<std::size_t>(offset));
    if (count != 0)
        std::memcpy(buffer, data_ + offset, count);
    return count;
}

FileSource::FileSource(const std::string& path) : path_(path)
{
    // O_NONBLOCK keeps the open itself from waiting for the writer of a FIFO; it has no effect
    // on the reads of a regular file.
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        const int error = errno;
        // A socket cannot be opened at all (ENXIO, as for a device without its driver); the
        // type of what the name stands for tells which it is. Nothing is read from it either way.
        struct stat status{};
        if (error == ENXIO && ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            throw EFOpenError(kNotRegular);
        FailOpen(error);
    }

    struct stat status{};
    if (::fstat(fd_, &status) != 0) {
        const int error = errno;
        ::close(fd_);
        FailOpen(error);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd_);
        throw EFOpenError(kNotRegular);
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
    buffer_ = std::make_unique<std::uint8_t[]>(kReadAheadBytes);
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
        const bool direct = size - done >= kReadAheadBytes;
        std::uint8_t* target = direct ? out + done : buffer_.get();
        const std::size_t wanted = direct ? size - done : kReadAheadBytes;
        const std::size_t got = ReadSome(fd_, target, wanted);
        if (got == 0)
            break;
        if (direct) {
            done += got;
        } else {
            bufferStart_ = 0;
            bufferEnd_ = got;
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
        FailRead(errno);
    position_ += rest;
    return buffered + rest;
}

std::size_t FileSource::ReadUnbuffered(void* buffer, std::size_t size)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t got = ReadSome(fd_, out + done, size - done);
        if (got == 0)
            break;
        done += got;
    }
    position_ += done;
    return done;
}

std::size_t FileSource::ReadRows(std::uint8_t* const* rows, std::size_t count, std::size_t rowBytes,
                                 std::size_t skip)
{
    // Padding after each row lands here; BMP rows have at most three bytes of it.
    std::uint8_t padding[8];
    if (skip > sizeof padding)
        return ByteSource::ReadRows(rows, count, rowBytes, skip);
    RowRead read{rows, count, rowBytes, skip, padding};
    RowsFromBuffer(read);
    while (read.done < read.count)
        if (!(read.have != 0 ? FinishRow(read) : RowsFromFile(read)))
            break;
    return read.done;
}

void FileSource::RowsFromBuffer(RowRead& read)
{
    // Rows that lie whole in the read-ahead buffer are copied from it; the row that the buffer
    // ends in takes what the buffer holds, and the rest of it comes from the file.
    while (read.done < read.count && bufferStart_ < bufferEnd_) {
        const std::size_t take = std::min(read.Unit(), bufferEnd_ - bufferStart_);
        Read(read.rows[read.done], std::min(take, read.rowBytes));
        if (take > read.rowBytes)
            Read(read.padding, take - read.rowBytes);
        if (take < read.Unit()) {
            read.have = take;
            return;
        }
        ++read.done;
    }
}

bool FileSource::FinishRow(RowRead& read)
{
    const std::size_t rowLeft = read.have < read.rowBytes ? read.rowBytes - read.have : 0;
    const std::size_t skipLeft = read.Unit() - std::max(read.have, read.rowBytes);
    if (ReadUnbuffered(read.rows[read.done] + (read.rowBytes - rowLeft), rowLeft) != rowLeft ||
        ReadUnbuffered(read.padding, skipLeft) != skipLeft)
        return false;
    read.have = 0;
    ++read.done;
    return true;
}

bool FileSource::RowsFromFile(RowRead& read)
{
    constexpr std::size_t kMaxVectors = IOV_MAX;  // readv takes at most this many pieces per call
    iovec vectors[kMaxVectors];
    std::size_t n = 0;
    for (std::size_t row = read.done; row < read.count && n + 2 <= kMaxVectors; ++row) {
        vectors[n++] = {read.rows[row], read.rowBytes};
        if (read.skip != 0)
            vectors[n++] = {read.padding, read.skip};
    }
    ssize_t got;
    do {
        got = ::readv(fd_, vectors, static_cast<int>(n));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        FailRead(errno);
    if (got == 0)
        return false;
    position_ += static_cast<std::uint64_t>(got);
    read.done += static_cast<std::size_t>(got) / read.Unit();
    read.have = static_cast<std::size_t>(got) % read.Unit();  // a short read may stop inside a row
    return true;
}

std::size_t FileSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size)
{
    auto* target = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size && offset + done < size_) {
        const ssize_t got =
            ::pread(fd_, target + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            FailRead(errno);
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t FileSource::ReadRowsInParallel(std::uint8_t* const* rows, std::size_t count,
                                           std::size_t rowBytes, std::size_t skip, unsigned threads,
                                           ThreadLender* lender)
{
    const std::size_t unit = rowBytes + skip;
    if (lender != nullptr)
        threads = lender->Threads() + 1;
    if (threads < 2 || skip > kMostRowPadding ||
        static_cast<std::uint64_t>(count) * unit < kParallelReadBytes)
        return ReadRows(rows, count, rowBytes, skip);
    // The rows that begin in the read-ahead buffer first, in file order: then it is empty.
    const std::size_t lead = std::min(count, (bufferEnd_ - bufferStart_ + unit - 1) / unit);
    const std::size_t led = ReadRows(rows, lead, rowBytes, skip);
    if (led < lead)
        return led;
    return led + ReadRowsOnThreads(rows + led, count - led, rowBytes, skip, threads, lender);
}

std::size_t FileSource::ReadRowsOnThreads(std::uint8_t* const* rows, std::size_t count,
                                          std::size_t rowBytes, std::size_t skip, unsigned threads,
                                          ThreadLender* lender)
{
    const std::size_t unit = rowBytes + skip;
    const std::size_t parts = std::min<std::size_t>({threads, kMostReadThreads, count});
    if (parts < 2)
        return ReadRows(rows, count, rowBytes, skip);
    const std::size_t perPart = (count + parts - 1) / parts;
    const auto firstOf = [&](std::size_t p) { return std::min(p * perPart, count); };
    const auto rowsOf = [&](std::size_t p) { return std::min(perPart, count - firstOf(p)); };
    std::vector<std::size_t> done(parts, 0);
    std::vector<std::exception_ptr> errors(parts);
    const std::uint64_t start = position_;
    const auto readPart = [&](std::size_t p) {
        try {
            done[p] = PreadRows(fd_, start + static_cast<std::uint64_t>(firstOf(p)) * unit,
                                rows + firstOf(p), rowsOf(p), rowBytes, skip);
        } catch (...) {
            errors[p] = std::current_exception();
        }
    };
    if (lender != nullptr) {
        // The parts go to whichever thread asks next, the calling one among them.
        std::atomic<std::size_t> next{0};
        lender->Share(static_cast<unsigned>(parts - 1), [&] {
            const std::size_t p = next.fetch_add(1);
            if (p >= parts)
                return false;
            readPart(p);
            return true;
        });
    } else {
        std::vector<std::thread> helpers;
        helpers.reserve(parts - 1);
        for (std::size_t p = 1; p < parts; ++p) {
            try {
                helpers.emplace_back(readPart, p);
            } catch (const std::system_error&) {
                break;  // the parts no thread could be had for are read here
            }
        }
        readPart(0);
        for (std::size_t p = helpers.size() + 1; p < parts; ++p)
            readPart(p);
        for (std::thread& helper : helpers)
            helper.join();
    }
    // The rows read whole from the first on, as one thread reading in file order gets them.
    std::size_t total = 0;
    for (std::size_t p = 0; p < parts; ++p) {
        if (errors[p])
            std::rethrow_exception(errors[p]);
        total += done[p];
        if (done[p] < rowsOf(p))
            break;
    }
    position_ = start + static_cast<std::uint64_t>(total) * unit;
    return total;
}
