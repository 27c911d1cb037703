// The write loop of the saves (WriteAll.h), over writev.
#include "system/WriteAll.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include <sys/uio.h>

namespace {

// writev takes this many pieces per call at most: a batch that lives on the stack, so that
// writing needs no memory (a JPEG stream comes in pieces of 4 KiB, so a call writes 256 KiB).
constexpr std::size_t kMaxPiecesPerWrite = std::min<std::size_t>(64, IOV_MAX);

}  // namespace

int WriteAll(int fd, std::span<const ByteRange> pieces)
{
    std::array<iovec, kMaxPiecesPerWrite> batch;
    std::size_t next = 0;     // first piece not completely written
    std::size_t written = 0;  // bytes of that piece already written
    for (;;) {
        while (next < pieces.size() && pieces[next].size() == written) {
            ++next;
            written = 0;
        }
        if (next == pieces.size())
            return 0;
        std::size_t count = 0;
        for (std::size_t i = next; i < pieces.size() && count < batch.size(); ++i) {
            const std::size_t skip = i == next ? written : 0;
            auto* base = const_cast<std::uint8_t*>(pieces[i].data()) + skip;
            batch[count++] = iovec{base, pieces[i].size() - skip};
        }
        const ssize_t done = ::writev(fd, batch.data(), static_cast<int>(count));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (done == 0)
            return EIO;
        // A short write is followed by another; only a failing one ends the file.
        auto left = static_cast<std::size_t>(done);
        while (left > 0) {
            const std::size_t step = std::min(left, pieces[next].size() - written);
            written += step;
            left -= step;
            if (written == pieces[next].size()) {
                ++next;
                written = 0;
            }
        }
    }
}
