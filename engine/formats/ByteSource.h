// Sequential byte input for the picture readers: an open file, or a buffer in memory (tests and
// the fuzz target). Reads are buffered by the implementations, so readers may ask for a few
// bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ThreadLender;  // ParallelJpeg.h

class ByteSource {
public:
    // The size of a file source's read-ahead buffer: a few pages, large enough that small reads
    // seldom reach the system, small enough that it never matters beside a picture's pixels. A
    // read of at least this many bytes goes straight from the file into the caller's memory, so
    // a reader that buffers a stream of its own fills a buffer of this size without a second copy.
    static constexpr std::size_t kReadAheadBytes = 64 * 1024;

    virtual ~ByteSource() = default;
    // Copies up to size bytes into buffer and returns how many were copied; fewer than size
    // only at the end of the data. Throws EFOpenError on a read failure.
    virtual std::size_t Read(void* buffer, std::size_t size) = 0;
    // Moves forward by count bytes; returns how many could be skipped before the end.
    virtual std::uint64_t Skip(std::uint64_t count) = 0;
    // Reads count rows of rowBytes bytes into rows[0], rows[1], ..., each row in the data
    // followed by skip bytes that are dropped. Returns how many rows were read whole; fewer
    // than count only at the end of the data.
    virtual std::size_t ReadRows(std::uint8_t* const* rows, std::size_t count, std::size_t rowBytes,
                                 std::size_t skip);
    // ReadRows, on up to `threads` threads of the source's own, or on the calling thread and
    // those the lender (if given) lends, where the rows take kParallelReadBytes or more: each
    // thread reads its own part of the rows. The same rows, result and failures as ReadRows.
    static constexpr std::uint64_t kParallelReadBytes = std::uint64_t{64} << 20;
    virtual std::size_t ReadRowsInParallel(std::uint8_t* const* rows, std::size_t count,
                                           std::size_t rowBytes, std::size_t skip, unsigned threads,
                                           ThreadLender* lender = nullptr)
    {
        (void)threads;
        (void)lender;
        return ReadRows(rows, count, rowBytes, skip);
    }
    // Copies up to size bytes from the given offset into buffer, without moving the position of
    // the sequential reads; returns how many were copied (fewer only at the end of the data).
    // Throws EFOpenError on a read failure.
    virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
    // Bytes consumed so far.
    virtual std::uint64_t Position() const = 0;
    // Total size of the data in bytes.
    virtual std::uint64_t Size() const = 0;
};

// The bytes of a buffer in memory; the buffer must outlive the source.
class MemorySource final : public ByteSource {
public:
    MemorySource(const void* data, std::size_t size);
    std::size_t Read(void* buffer, std::size_t size) override;
    std::uint64_t Skip(std::uint64_t count) override;
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;
    std::uint64_t Position() const override { return position_; }
    std::uint64_t Size() const override { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// A regular file opened read-only. Opening refuses what is not a regular file (a FIFO, socket
// or device) without blocking. Throws EFOpenError with the system's reason.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t Read(void* buffer, std::size_t size) override;
    std::uint64_t Skip(std::uint64_t count) override;
    // Reads the rows straight from the file into their places, many rows per system call.
    std::size_t ReadRows(std::uint8_t* const* rows, std::size_t count, std::size_t rowBytes,
                         std::size_t skip) override;
    // Each part of the rows read by a thread of its own at its offset in the file; at most
    // kMostReadThreads threads (reading the 288 MB of a 12,000 x 8,000 picture from the page
    // cache took 0.11 s on one thread, 0.034 s on 4, 0.031 s on 8 and 0.04 to 0.05 s on 15).
    static constexpr unsigned kMostReadThreads = 8;
    std::size_t ReadRowsInParallel(std::uint8_t* const* rows, std::size_t count,
                                   std::size_t rowBytes, std::size_t skip, unsigned threads,
                                   ThreadLender* lender) override;
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;
    std::uint64_t Position() const override { return position_; }
    std::uint64_t Size() const override { return size_; }

private:
    // One ReadRows call as it goes: rowBytes of each row into its place, the skip bytes after
    // it into padding.
    struct RowRead {
        std::uint8_t* const* rows;
        std::size_t count;
        std::size_t rowBytes;
        std::size_t skip;
        std::uint8_t* padding;
        std::size_t done = 0;  // rows read whole
        std::size_t have = 0;  // bytes of row `done` (with its padding) read already
        std::size_t Unit() const { return rowBytes + skip; }
    };

    // Reads from the file itself, past the read-ahead buffer (which must be empty).
    std::size_t ReadUnbuffered(void* buffer, std::size_t size);
    // The phases of ReadRows: the rows the read-ahead buffer holds; the rest of a row begun
    // there or by a short read; many rows at once by one readv. The last two return false at
    // the end of the file.
    void RowsFromBuffer(RowRead& read);
    bool FinishRow(RowRead& read);
    bool RowsFromFile(RowRead& read);
    // ReadRowsInParallel once the read-ahead buffer is empty.
    std::size_t ReadRowsOnThreads(std::uint8_t* const* rows, std::size_t count,
                                  std::size_t rowBytes, std::size_t skip, unsigned threads,
                                  ThreadLender* lender);

    int fd_ = -1;
    std::string path_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    // read-ahead buffer
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t bufferStart_ = 0;
    std::size_t bufferEnd_ = 0;
};
