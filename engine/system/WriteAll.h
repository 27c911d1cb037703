// The write loop of the saves: a stream in pieces, written whole into one file.
#pragma once

#include <cstdint>
#include <span>

using ByteRange = std::span<const std::uint8_t>;

// Writes every byte of the pieces to fd, in order; a short write is followed by another, and
// one interrupted by a signal is made again. Returns 0 or the system's error (EIO for a write
// that writes nothing). Allocates nothing.
int WriteAll(int fd, std::span<const ByteRange> pieces);
