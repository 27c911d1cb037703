// Decoder of the one-dimensional modified Huffman code (group 3 fax) of OS/2 1-bit bitmaps.
//
// Bits are read most significant first. A row is white and black runs in turn, starting with
// white (a row that starts black starts with a white run of 0); a run longer than 63 is a make-up
// code (64 to 2560, the largest ones shared by both colours) followed by more codes of the same
// colour until a terminating code (0 to 63). A row ends when its runs add up to its width; a
// run past it is refused. Rows may follow one another directly or be separated by end-of-line
// codes (eleven 0 bits and a 1), each of which may be preceded by fill bits of 0, so rows may be
// padded to any boundary before their end of line. The return-to-control sequence (six ends of
// line) and anything after the last row are never read.
//
// Not read: the two-dimensional (modified READ) codes of group 3 and 4 fax.
#include "formats/ModifiedHuffman.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "formats/ByteSource.h"

namespace {

constexpr int kMaxCodeBits = 13;
// An end of line is at least this many 0 bits and a 1; no code of either colour starts with
// more than seven 0 bits.
constexpr int kEndOfLineZeros = 11;
constexpr int kMaxCodeLeadingZeros = 7;
constexpr int kMaxTerminatingRun = 63;

struct Code {
    std::string_view bits;
    int run;
};

constexpr Code kWhiteCodes[] = {
    {"00110101", 0},
    {"000111", 1},
    {"0111", 2},
    {"1000", 3},
    {"1011", 4},
    {"1100", 5},
    {"1110", 6},
    {"1111", 7},
    {"10011", 8},
    {"10100", 9},
    {"00111", 10},
    {"01000", 11},
    {"001000", 12},
    {"000011", 13},
    {"110100", 14},
    {"110101", 15},
    {"101010", 16},
    {"101011", 17},
    {"0100111", 18},
    {"0001100", 19},
    {"0001000", 20},
    {"0010111", 21},
    {"0000011", 22},
    {"0000100", 23},
    {"0101000", 24},
    {"0101011", 25},
    {"0010011", 26},
    {"0100100", 27},
    {"0011000", 28},
    {"00000010", 29},
    {"00000011", 30},
    {"00011010", 31},
    {"00011011", 32},
    {"00010010", 33},
    {"00010011", 34},
    {"00010100", 35},
    {"00010101", 36},
    {"00010110", 37},
    {"00010111", 38},
    {"00101000", 39},
    {"00101001", 40},
    {"00101010", 41},
    {"00101011", 42},
    {"00101100", 43},
    {"00101101", 44},
    {"00000100", 45},
    {"00000101", 46},
    {"00001010", 47},
    {"00001011", 48},
    {"01010010", 49},
    {"01010011", 50},
    {"01010100", 51},
    {"01010101", 52},
    {"00100100", 53},
    {"00100101", 54},
    {"01011000", 55},
    {"01011001", 56},
    {"01011010", 57},
    {"01011011", 58},
    {"01001010", 59},
    {"01001011", 60},
    {"00110010", 61},
    {"00110011", 62},
    {"00110100", 63},
    // make-up codes
    {"11011", 64},
    {"10010", 128},
    {"010111", 192},
    {"0110111", 256},
    {"00110110", 320},
    {"00110111", 384},
    {"01100100", 448},
    {"01100101", 512},
    {"01101000", 576},
    {"01100111", 640},
    {"011001100", 704},
    {"011001101", 768},
    {"011010010", 832},
    {"011010011", 896},
    {"011010100", 960},
    {"011010101", 1024},
    {"011010110", 1088},
    {"011010111", 1152},
    {"011011000", 1216},
    {"011011001", 1280},
    {"011011010", 1344},
    {"011011011", 1408},
    {"010011000", 1472},
    {"010011001", 1536},
    {"010011010", 1600},
    {"011000", 1664},
    {"010011011", 1728},
};

constexpr Code kBlackCodes[] = {
    {"0000110111", 0},
    {"010", 1},
    {"11", 2},
    {"10", 3},
    {"011", 4},
    {"0011", 5},
    {"0010", 6},
    {"00011", 7},
    {"000101", 8},
    {"000100", 9},
    {"0000100", 10},
    {"0000101", 11},
    {"0000111", 12},
    {"00000100", 13},
    {"00000111", 14},
    {"000011000", 15},
    {"0000010111", 16},
    {"0000011000", 17},
    {"0000001000", 18},
    {"00001100111", 19},
    {"00001101000", 20},
    {"00001101100", 21},
    {"00000110111", 22},
    {"00000101000", 23},
    {"00000010111", 24},
    {"00000011000", 25},
    {"000011001010", 26},
    {"000011001011", 27},
    {"000011001100", 28},
    {"000011001101", 29},
    {"000001101000", 30},
    {"000001101001", 31},
    {"000001101010", 32},
    {"000001101011", 33},
    {"000011010010", 34},
    {"000011010011", 35},
    {"000011010100", 36},
    {"000011010101", 37},
    {"000011010110", 38},
    {"000011010111", 39},
    {"000001101100", 40},
    {"000001101101", 41},
    {"000011011010", 42},
    {"000011011011", 43},
    {"000001010100", 44},
    {"000001010101", 45},
    {"000001010110", 46},
    {"000001010111", 47},
    {"000001100100", 48},
    {"000001100101", 49},
    {"000001010010", 50},
    {"000001010011", 51},
    {"000000100100", 52},
    {"000000110111", 53},
    {"000000111000", 54},
    {"000000100111", 55},
    {"000000101000", 56},
    {"000001011000", 57},
    {"000001011001", 58},
    {"000000101011", 59},
    {"000000101100", 60},
    {"000001011010", 61},
    {"000001100110", 62},
    {"000001100111", 63},
    // make-up codes
    {"0000001111", 64},
    {"000011001000", 128},
    {"000011001001", 192},
    {"000001011011", 256},
    {"000000110011", 320},
    {"000000110100", 384},
    {"000000110101", 448},
    {"0000001101100", 512},
    {"0000001101101", 576},
    {"0000001001010", 640},
    {"0000001001011", 704},
    {"0000001001100", 768},
    {"0000001001101", 832},
    {"0000001110010", 896},
    {"0000001110011", 960},
    {"0000001110100", 1024},
    {"0000001110101", 1088},
    {"0000001110110", 1152},
    {"0000001110111", 1216},
    {"0000001010010", 1280},
    {"0000001010011", 1344},
    {"0000001010100", 1408},
    {"0000001010101", 1472},
    {"0000001011010", 1536},
    {"0000001011011", 1600},
    {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// Make-up codes of both colours, for runs of 1792 and more.
constexpr Code kSharedMakeUpCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// Codes of one colour by length and value: the run, or -1 where no code of that length has
// that value. The code is prefix-free, so the first match of growing length is the code.
class CodeTable {
public:
    template <std::size_t N>
    explicit CodeTable(const Code (&codes)[N])
    {
        for (int length = 1; length <= kMaxCodeBits; ++length)
            runs_[std::size_t(length)].assign(std::size_t{1} << length, -1);
        Add(codes);
        Add(kSharedMakeUpCodes);
    }

    int Run(int length, unsigned value) const { return runs_[std::size_t(length)][value]; }

private:
    template <std::size_t N>
    void Add(const Code (&codes)[N])
    {
        for (const Code& code : codes) {
            unsigned value = 0;
            for (const char bit : code.bits)
                value = value << 1 | unsigned(bit == '1');
            runs_[code.bits.size()][value] = static_cast<std::int16_t>(code.run);
        }
    }

    std::array<std::vector<std::int16_t>, kMaxCodeBits + 1> runs_;
};

const CodeTable& WhiteTable()
{
    static const CodeTable table(kWhiteCodes);
    return table;
}

const CodeTable& BlackTable()
{
    static const CodeTable table(kBlackCodes);
    return table;
}

// The source's bits, most significant first, through a small buffer.
class BitReader {
public:
    explicit BitReader(ByteSource& source) : source_(source) {}

    // The next bit, or -1 at the end of the data.
    int Next()
    {
        if (bitsLeft_ == 0) {
            if (start_ == end_) {
                start_ = 0;
                end_ = source_.Read(buffer_.data(), buffer_.size());
                if (end_ == 0)
                    return -1;
            }
            byte_ = buffer_[start_++];
            bitsLeft_ = 8;
        }
        --bitsLeft_;
        return (byte_ >> bitsLeft_) & 1;
    }

private:
    ByteSource& source_;
    std::array<std::uint8_t, 4096> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    unsigned byte_ = 0;
    int bitsLeft_ = 0;
};

// What the bits at the reader make: a run, or an end of line, or a fault.
struct Token {
    enum Kind { kRun, kEndOfLine, kNotInTable, kEnd } kind;
    int run = 0;
};

Token NextToken(BitReader& bits, const CodeTable& table)
{
    unsigned value = 0;
    for (int length = 1; length <= kMaxCodeBits; ++length) {
        const int bit = bits.Next();
        if (bit < 0)
            return {Token::kEnd};
        value = value << 1 | unsigned(bit);
        if (const int run = table.Run(length, value); run >= 0)
            return {Token::kRun, run};
        if (value == 0 && length > kMaxCodeLeadingZeros) {
            // Only an end of line (after fill bits) starts with this many 0 bits.
            int zeros = length;
            int next = 0;
            while ((next = bits.Next()) == 0)
                ++zeros;
            if (next < 0)
                return {Token::kEnd};
            return zeros >= kEndOfLineZeros ? Token{Token::kEndOfLine} : Token{Token::kNotInTable};
        }
    }
    return {Token::kNotInTable};
}

// One run of the colour whose codes are in table: make-up codes, then a terminating code, at
// most room pixels in all. An end of line before the row's first code is a separator and is
// passed over; one inside the row cuts it short.
HuffmanResult ReadRun(BitReader& bits, const CodeTable& table, std::int64_t room, bool& rowStarted,
                      std::int64_t& run)
{
    run = 0;
    for (;;) {
        const Token token = NextToken(bits, table);
        switch (token.kind) {
        case Token::kEnd: return HuffmanResult::kTruncated;
        case Token::kNotInTable: return HuffmanResult::kCodeNotInTable;
        case Token::kEndOfLine:
            if (rowStarted || run != 0)
                return HuffmanResult::kRowEndsEarly;
            continue;
        case Token::kRun: break;
        }
        rowStarted = true;
        run += token.run;
        if (run > room)
            return HuffmanResult::kRunPastRow;
        if (token.run <= kMaxTerminatingRun)
            return HuffmanResult::kDone;
    }
}

// One row into row, a byte a pixel: white and black runs in turn, starting with white.
HuffmanResult DecodeRow(BitReader& bits, std::vector<std::uint8_t>& row)
{
    const auto width = static_cast<std::int64_t>(row.size());
    std::int64_t x = 0;
    std::uint8_t colour = 0;  // white
    bool rowStarted = false;
    while (x < width) {
        std::int64_t run = 0;
        const HuffmanResult result =
            ReadRun(bits, colour == 0 ? WhiteTable() : BlackTable(), width - x, rowStarted, run);
        if (result != HuffmanResult::kDone)
            return result;
        std::fill(row.begin() + x, row.begin() + x + run, colour);
        x += run;
        colour ^= 1;
    }
    return HuffmanResult::kDone;
}

}  // namespace

HuffmanResult
DecodeModifiedHuffman(ByteSource& source, int width, int height,
                      const std::function<void(int row, const std::uint8_t* bits)>& putRow)
{
    BitReader bits(source);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        if (const HuffmanResult result = DecodeRow(bits, row); result != HuffmanResult::kDone)
            return result;
        putRow(y, row.data());
    }
    return HuffmanResult::kDone;
}
