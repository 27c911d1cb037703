// The one-dimensional modified Huffman code of group 3 fax, as OS/2 1-bit bitmaps use it: each
// row is a run of white (0 bits) and a run of black (1 bits) in turn, starting with white, each
// run a make-up code for its multiple of 64 (if any) and a terminating code for the rest. See
// ModifiedHuffman.cpp for the forms of row separation it accepts.
#pragma once

#include <cstdint>
#include <functional>

class ByteSource;

enum class HuffmanResult {
    kDone,            // every row decoded; what follows the last row is not read
    kCodeNotInTable,  // bits that are no code of the colour being read, nor an end of line
    kRunPastRow,      // a run that ends past the row's last pixel
    kRowEndsEarly,    // an end of line before the row's last pixel
    kTruncated,       // the data ends before the last row is complete
};

// Decodes height rows of width pixels (both above 0) from the source, first row first, and
// gives each to putRow as width bytes of 0 (white) or 1 (black). Reads no further than needed
// and never more than the source holds; each code takes at least two bits, so the work is
// bounded by the size of the data. Throws only what the source or putRow throws.
HuffmanResult
DecodeModifiedHuffman(ByteSource& source, int width, int height,
                      const std::function<void(int row, const std::uint8_t* bits)>& putRow);
