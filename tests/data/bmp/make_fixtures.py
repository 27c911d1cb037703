#!/usr/bin/env python3
"""Makes the BMP reader's fixtures in this directory. Run once; the results are committed.

The source pictures are written as PPM files, which are the references the reader's output is
compared with. ImageMagick 6 (/usr/bin/convert) writes the BMP files of every variant it can
write, so the reader is tested against an independent writer. Variants ImageMagick cannot
write (top-down rows, 52- and 56-byte headers, OS/2 2.x headers, masks after a 40-byte header,
RLE4, 2 bits per pixel, odd masks) are made here by rewriting ImageMagick's files where
possible, by hand otherwise. Corrupt files are made by damaging good ones.

Usage: python3 make_fixtures.py   (needs python3 and ImageMagick 6; nothing else)
The layouts beyond the basic depths come from make_layout_fixtures.py, run after this one.
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GOOD = os.path.join(HERE, "good")
BAD = os.path.join(HERE, "bad")
REF = os.path.join(HERE, "reference")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


# ---- source pictures ------------------------------------------------------------------------

def ppm(width, height, pixels):
    """pixels: list of rows of (r, g, b)."""
    body = bytearray()
    for row in pixels:
        for r, g, b in row:
            body += bytes((r, g, b))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(body)


def picture(width, height, colour):
    return [[colour(x, y) for x in range(width)] for y in range(height)]


def level(k, bits):
    """An n-bit value widened to 8 bits: round(k * 255 / (2^n - 1))."""
    return (k * 255 * 2 + (2 ** bits - 1)) // (2 * (2 ** bits - 1))


def exact_levels(bits):
    """The n-bit values whose widened 8-bit value any writer takes back to the same n-bit
    value, whether it rounds or truncates (widening rounded up, or exact)."""
    top = 2 ** bits - 1
    return [k for k in range(top + 1) if (k * 255) % top == 0 or (k * 255 * 2) % (2 * top) >= top]


L5 = exact_levels(5)
L6 = exact_levels(6)


SOURCES = {
    # any colours
    "rgb-w1": picture(1, 3, lambda x, y: (200, 10 + 40 * y, 77)),
    "rgb-w2": picture(2, 3, lambda x, y: (30 * x + 5, 60 * y, 250 - 20 * x)),
    "rgb-w3": picture(3, 3, lambda x, y: (80 * x, 7 + 50 * y, (x * y * 37) % 256)),
    "rgb-w5": picture(5, 4, lambda x, y: ((x * 53) % 256, (y * 71 + 20) % 256, (x * y * 29 + 3) % 256)),
    # two colours (1 bit per pixel)
    "two-w1": picture(1, 3, lambda x, y: (255, 255, 255) if y % 2 else (0, 0, 128)),
    "two-w2": picture(2, 3, lambda x, y: (255, 255, 0) if (x + y) % 2 else (10, 20, 30)),
    "two-w3": picture(3, 3, lambda x, y: (255, 255, 255) if (x + y) % 2 else (200, 0, 0)),
    "two-w5": picture(5, 3, lambda x, y: (0, 160, 0) if (x * y) % 3 else (250, 250, 250)),
    # up to sixteen colours (4 bits per pixel)
    "sixteen": picture(7, 3, lambda x, y: ((x * 40) % 256, 100 + 50 * ((x + y) % 2), 30)),
    # more than sixteen colours (8 bits per pixel)
    "many": picture(9, 4, lambda x, y: ((x * 28) % 256, (y * 60) % 256, (x * y * 11) % 256)),
    # colours that 5-5-5, 5-6-5 and 4-4-4 pixels hold exactly
    "levels555": picture(6, 3, lambda x, y: (level(L5[x * 2], 5), level(L5[y * 5 + 1], 5), level(L5[-1 - x * 2], 5))),
    "levels565": picture(6, 3, lambda x, y: (level(L5[x * 2], 5), level(L6[y * 9 + x], 6), level(L5[-1 - x * 2], 5))),
    "levels444": picture(6, 3, lambda x, y: (17 * (x * 3), 17 * (y * 7), 17 * (15 - x * 2))),
}


def convert(source, *options_and_target):
    """convert SOURCE.ppm OPTIONS... TARGET"""
    subprocess.run(["convert", os.path.join(REF, source + ".ppm"), *options_and_target], check=True)


# ---- BMP surgery ----------------------------------------------------------------------------

class Bmp:
    """A parsed Windows BMP file with a 12-, 40- or 124-byte header, for rewriting."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.offset = struct.unpack_from("<I", data, 10)[0]
        self.header_size = struct.unpack_from("<I", data, 14)[0]
        if self.header_size == 12:
            self.width, self.height, _, self.bits = struct.unpack_from("<HHHH", data, 18)
            self.compression = 0
        else:
            self.width, self.height, _, self.bits, self.compression = struct.unpack_from("<iiHHI", data, 18)
        self.header = bytes(data[14:14 + self.header_size])
        self.between = bytes(data[14 + self.header_size:self.offset])  # masks and colour table
        self.pixels = bytes(data[self.offset:])

    def row_bytes(self):
        return (self.width * self.bits + 31) // 32 * 4


def assemble(header, between, pixels, gap=b""):
    offset = 14 + len(header) + len(between) + len(gap)
    size = offset + len(pixels)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset) + header + between + gap + pixels


def with_header_size(header, size):
    header = bytearray(header[:size].ljust(size, b"\0"))
    struct.pack_into("<I", header, 0, size)
    return bytes(header)


def set_field(header, offset, fmt, value):
    header = bytearray(header)
    struct.pack_into(fmt, header, offset, value)
    return bytes(header)


def top_down(bmp):
    """The same picture with its rows stored top row first."""
    stride = bmp.row_bytes()
    rows = [bmp.pixels[i * stride:(i + 1) * stride] for i in range(bmp.height)]
    header = set_field(bmp.header, 8, "<i", -bmp.height)
    return assemble(header, bmp.between, b"".join(reversed(rows)))


def masks_after_header(bmp, compression=3, alpha=False):
    """A V5 bit-field file rewritten with a 40-byte header and its masks after it."""
    masks = bmp.header[40:56] if alpha else bmp.header[40:52]
    header = set_field(with_header_size(bmp.header, 40), 16, "<I", compression)
    return assemble(header, masks, bmp.pixels)


def rle(width, rows, bits, palette):
    """RLE4 or RLE8 data of index rows (bottom row first): encoded runs where indexes repeat,
    absolute runs elsewhere, an end of line after each row and an end of bitmap."""
    out = bytearray()
    for row in rows:
        x = 0
        while x < len(row):
            n = 1
            if bits == 8:
                while x + n < len(row) and row[x + n] == row[x] and n < 255:
                    n += 1
            else:
                while x + n < len(row) and row[x + n] == row[x + n % 2] and n < 255:
                    n += 1
            if n >= 3 or len(row) - x < 3:
                first = row[x]
                second = row[x + 1] if bits == 4 and x + 1 < len(row) else first
                out += bytes((n, first if bits == 8 else first << 4 | second))
                x += n
            else:
                n = min(len(row) - x, 255)
                chunk = row[x:x + n]
                out += bytes((0, n))
                if bits == 8:
                    data = bytes(chunk)
                else:
                    padded = list(chunk) + [0] * (len(chunk) % 2)
                    data = bytes(padded[i] << 4 | padded[i + 1] for i in range(0, len(padded), 2))
                out += data + b"\0" * (len(data) % 2)
                x += n
        out += b"\0\0"
    out += b"\0\1"
    return bytes(out)


def info_header(width, height, bits, compression=0, colours=0, size=40, image_size=0):
    return struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, image_size,
                       2835, 2835, colours, 0)


def palette_bytes(colours):
    return b"".join(bytes((b, g, r, 0)) for r, g, b in colours)


def indexes_of(pixels):
    colours = []
    rows = []
    for row in pixels:
        out = []
        for c in row:
            if c not in colours:
                colours.append(c)
            out.append(colours.index(c))
        rows.append(out)
    return colours, rows


def pack_rows(rows, bits):
    """Index rows (bottom row first) packed and padded as uncompressed BMP rows."""
    out = bytearray()
    for row in rows:
        acc = bytearray()
        per = 8 // bits
        for i in range(0, len(row), per):
            byte = 0
            for j in range(per):
                v = row[i + j] if i + j < len(row) else 0
                byte |= v << (8 - bits * (j + 1))
            acc.append(byte)
        out += acc + b"\0" * (-len(acc) % 4)
    return bytes(out)


# ---- the fixtures ---------------------------------------------------------------------------

def main():
    for d in (GOOD, BAD, REF):
        os.makedirs(d, exist_ok=True)
    for name, pixels in SOURCES.items():
        write(os.path.join(REF, name + ".ppm"), ppm(len(pixels[0]), len(pixels), pixels))

    g = lambda name: os.path.join(GOOD, name)

    # ImageMagick's own files: every header, depth and compression it writes.
    for w in (1, 2, 3, 5):
        convert("rgb-w%d" % w, "BMP3:" + g("rgb24-w%d.bmp" % w))
        convert("two-w%d" % w, "-type", "palette", "-compress", "none", "BMP3:" + g("pal1-w%d.bmp" % w))
    convert("rgb-w5", "BMP2:" + g("rgb24-os2v1.bmp"))
    convert("rgb-w5", "BMP:" + g("rgb24-v5.bmp"))
    convert("rgb-w5", "-alpha", "on", "-define", "bmp3:alpha=true", "BMP3:" + g("rgb32.bmp"))
    convert("rgb-w5", "-alpha", "on", "BMP:" + g("rgb32-bitfields-v5.bmp"))
    convert("levels565", "-define", "bmp:subtype=RGB565", "BMP:" + g("rgb16-565-v5.bmp"))
    convert("levels555", "-define", "bmp:subtype=RGB555", "BMP:" + g("rgb16-555-v5.bmp"))
    convert("levels444", "-alpha", "on", "-define", "bmp:subtype=ARGB4444", "BMP:" + g("rgb16-4444-v5.bmp"))
    convert("two-w5", "-type", "palette", "-compress", "none", "BMP2:" + g("pal1-os2v1.bmp"))
    convert("two-w5", "-type", "palette", "-compress", "none", "BMP:" + g("pal1-v5.bmp"))
    convert("sixteen", "-type", "palette", "-compress", "none", "BMP3:" + g("pal4.bmp"))
    convert("sixteen", "-type", "palette", "-compress", "none", "BMP2:" + g("pal4-os2v1.bmp"))
    convert("many", "-type", "palette", "-compress", "none", "BMP3:" + g("pal8.bmp"))
    convert("many", "-type", "palette", "-compress", "none", "BMP2:" + g("pal8-os2v1.bmp"))
    convert("many", "-type", "palette", "-compress", "none", "BMP:" + g("pal8-v5.bmp"))
    convert("many", "-type", "palette", "-compress", "RLE", "BMP3:" + g("pal8-rle8.bmp"))

    # Rewritten ImageMagick files.
    rgb24 = Bmp(read(g("rgb24-w5.bmp")))
    pal8 = Bmp(read(g("pal8.bmp")))
    pal1 = Bmp(read(g("pal1-w5.bmp")))
    rgb32 = Bmp(read(g("rgb32.bmp")))
    v5_565 = Bmp(read(g("rgb16-565-v5.bmp")))
    v5_555 = Bmp(read(g("rgb16-555-v5.bmp")))
    v5_32 = Bmp(read(g("rgb32-bitfields-v5.bmp")))
    rle8 = Bmp(read(g("pal8-rle8.bmp")))
    # V4 is the first 108 bytes of V5.
    for name in ("rgb24", "pal8"):
        v5 = Bmp(read(g(name + "-v5.bmp")))
        write(g(name + "-v4.bmp"), assemble(with_header_size(v5.header, 108), v5.between, v5.pixels))
    write(g("rgb24-topdown.bmp"), top_down(rgb24))
    write(g("pal8-topdown.bmp"), top_down(pal8))
    write(g("pal1-topdown.bmp"), top_down(pal1))
    write(g("rgb32-topdown.bmp"), top_down(rgb32))
    write(g("rgb16-565-topdown.bmp"), top_down(v5_565))
    write(g("rgb16-565-v2-52.bmp"), assemble(with_header_size(v5_565.header, 52), b"", v5_565.pixels))
    write(g("rgb16-565-v3-56.bmp"), assemble(with_header_size(v5_565.header, 56), b"", v5_565.pixels))
    write(g("rgb16-565-bitfields.bmp"), masks_after_header(v5_565))
    write(g("rgb32-bitfields.bmp"), masks_after_header(v5_32))
    write(g("rgb32-alphabitfields.bmp"), masks_after_header(v5_32, compression=6, alpha=True))
    # A 16-bit picture without masks is 5-5-5.
    write(g("rgb16-555-nomasks.bmp"),
          assemble(set_field(with_header_size(v5_555.header, 40), 16, "<I", 0), b"", v5_555.pixels))
    # OS/2 2.x: the full 64-byte header, and one cut short to 16 bytes (no colour count, so
    # the colour table has all 256 entries).
    write(g("pal8-os2v2-64.bmp"), assemble(with_header_size(pal8.header, 64), pal8.between, pal8.pixels))
    write(g("pal8-os2v2-16.bmp"),
          assemble(with_header_size(pal8.header, 16), pal8.between.ljust(256 * 4, b"\0"), pal8.pixels))
    # Pixel data that does not follow the colour table.
    write(g("rgb24-offset-gap.bmp"), assemble(rgb24.header, rgb24.between, rgb24.pixels, gap=b"\xAA" * 18))
    # More colour-table entries than one bit can index: the extra ones are read and ignored.
    write(g("pal1-extra-entries.bmp"),
          assemble(set_field(pal1.header, 32, "<I", 4), pal1.between + b"\x11\x22\x33\0" * 2, pal1.pixels))
    # A zero mask gives 0 for its component.
    write(g("rgb16-565-zero-blue-mask.bmp"), assemble(set_field(v5_565.header, 48, "<I", 0), b"", v5_565.pixels))
    zero_blue = [[(r, g_, 0) for r, g_, b in row] for row in SOURCES["levels565"]]
    write(os.path.join(REF, "levels565-no-blue.ppm"), ppm(6, 3, zero_blue))

    # Hand-made files for what ImageMagick cannot write.
    # Fewer colour-table entries than the pixels use: indexes past the table are black.
    colours, rows = indexes_of(SOURCES["many"])
    short = 20
    header = info_header(9, 4, 8, colours=short)
    write(g("pal8-short-table.bmp"),
          assemble(header, palette_bytes(colours[:short]), pack_rows(list(reversed(rows)), 8)))
    dark = [[c if colours.index(c) < short else (0, 0, 0) for c in row] for row in SOURCES["many"]]
    write(os.path.join(REF, "many-short-table.ppm"), ppm(9, 4, dark))
    # 2 bits per pixel.
    four = picture(5, 3, lambda x, y: [(0, 0, 0), (255, 0, 0), (0, 90, 255), (240, 240, 240)][(x + 2 * y) % 4])
    write(os.path.join(REF, "four.ppm"), ppm(5, 3, four))
    colours, rows = indexes_of(four)
    write(g("pal2.bmp"), assemble(info_header(5, 3, 2, colours=4), palette_bytes(colours),
                                  pack_rows(list(reversed(rows)), 2)))
    # RLE4 from the sixteen-colour source.
    colours, rows = indexes_of(SOURCES["sixteen"])
    data = rle(7, list(reversed(rows)), 4, colours)
    write(g("pal4-rle4.bmp"), assemble(info_header(7, 3, 4, 2, len(colours), image_size=len(data)),
                                       palette_bytes(colours), data))
    # RLE8 with an early end of line, a delta move and an early end of bitmap: skipped pixels
    # are black. 4 x 4, palette 0 red, 1 green, 2 blue; rows from the bottom:
    # 2 red, end of line | 1 green, delta (2, 1) | 1 blue, end of line | 1 green, end of bitmap.
    stream = bytes((2, 0, 0, 0, 1, 1, 0, 2, 2, 1, 1, 2, 0, 0, 1, 1, 0, 1))
    write(g("pal8-rle8-skips.bmp"), assemble(info_header(4, 4, 8, 1, 3, image_size=len(stream)),
                                             palette_bytes([(255, 0, 0), (0, 255, 0), (0, 0, 255)]), stream))
    K, R, G, B = (0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)
    write(os.path.join(REF, "rle8-skips.ppm"),
          ppm(4, 4, [[G, K, K, K], [K, K, K, B], [G, K, K, K], [R, R, K, K]]))
    # 32-bit pixels with 10-bit masks, widened by round(v * 255 / 1023).
    ten = [[(x * 300 % 1024, y * 400 + 7, 1023 - x * 111) for x in range(4)] for y in range(2)]
    body = b"".join(struct.pack("<I", r << 20 | g_ << 10 | b) for row in reversed(ten) for r, g_, b in row)
    write(g("rgb32-10-10-10.bmp"), assemble(info_header(4, 2, 32, 3), struct.pack("<III", 0x3FF00000, 0xFFC00, 0x3FF), body))
    write(os.path.join(REF, "ten-bit.ppm"),
          ppm(4, 2, [[tuple(level(v, 10) for v in c) for c in row] for row in ten]))
    # 0 x 0 picture: an empty picture.
    write(g("empty-0x0.bmp"), assemble(info_header(0, 0, 24), b"", b""))
    write(g("zero-bytes.bmp"), b"")

    # ---- corrupt files ----
    b = lambda name: os.path.join(BAD, name)
    good24 = read(g("rgb24-w5.bmp"))
    write(b("not-bm.bmp"), b"BA" + good24[2:])
    write(b("truncated-file-header.bmp"), good24[:10])
    write(b("truncated-info-header.bmp"), good24[:30])
    write(b("truncated-colour-table.bmp"), read(g("pal8.bmp"))[:54 + 40])
    write(b("truncated-masks.bmp"), read(g("rgb16-565-bitfields.bmp"))[:54 + 6])
    write(b("truncated-pixels.bmp"), good24[:-1])
    write(b("planes-2.bmp"), assemble(set_field(rgb24.header, 12, "<H", 2), b"", rgb24.pixels))
    write(b("depth-7.bmp"), assemble(set_field(rgb24.header, 14, "<H", 7), b"", rgb24.pixels))
    write(b("compression-9.bmp"), assemble(set_field(rgb24.header, 16, "<I", 9), b"", rgb24.pixels))
    write(b("header-size-100.bmp"), assemble(with_header_size(rgb24.header, 100), b"", rgb24.pixels))
    # Embedded streams, RLE24 and Huffman 1D: make_layout_fixtures.py.
    write(b("rle8-depth-4.bmp"), assemble(set_field(rle8.header, 14, "<H", 4), rle8.between[:64], rle8.pixels))
    write(b("rle8-topdown.bmp"), assemble(set_field(rle8.header, 8, "<i", -rle8.height), rle8.between, rle8.pixels))
    write(b("width-0.bmp"), assemble(set_field(rgb24.header, 4, "<i", 0), b"", rgb24.pixels))
    write(b("height-0.bmp"), assemble(set_field(rgb24.header, 8, "<i", 0), b"", rgb24.pixels))
    write(b("width-negative.bmp"), assemble(set_field(rgb24.header, 4, "<i", -5), b"", rgb24.pixels))
    write(b("height-min.bmp"), assemble(set_field(rgb24.header, 8, "<i", -2 ** 31), b"", rgb24.pixels))
    masks = lambda r, g_, bl: struct.pack("<III", r, g_, bl)
    hdr16 = info_header(6, 3, 16, 3)
    write(b("mask-not-contiguous.bmp"), assemble(hdr16, masks(0xF800, 0x07E0, 0x0015), v5_565.pixels))
    write(b("masks-overlap.bmp"), assemble(hdr16, masks(0xF800, 0x0FE0, 0x001F), v5_565.pixels))
    write(b("masks-overlap-green-blue.bmp"), assemble(hdr16, masks(0xF800, 0x07E0, 0x003F), v5_565.pixels))
    write(b("mask-outside-pixel.bmp"), assemble(hdr16, masks(0xF8000, 0x07E0, 0x001F), v5_565.pixels))
    pal3 = palette_bytes([(255, 0, 0), (0, 255, 0), (0, 0, 255)])
    # Runs may reach into a row's padding (4 pixels of 8 bits, 8 of 4 bits), not beyond.
    write(b("rle8-past-row.bmp"), assemble(info_header(3, 2, 8, 1, 3), pal3, bytes((5, 1, 0, 1))))
    write(b("rle8-absolute-past-row.bmp"), assemble(info_header(3, 2, 8, 1, 3), pal3, bytes((0, 6, 1, 2, 1, 2, 1, 2, 0, 1))))
    write(b("rle8-past-picture.bmp"), assemble(info_header(4, 2, 8, 1, 3), pal3, bytes((4, 1, 0, 0, 4, 1, 0, 0, 1, 1, 0, 1))))
    write(b("rle4-past-row.bmp"), assemble(info_header(4, 2, 4, 2, 3), pal3, bytes((0, 2, 0x12, 0, 7, 0x12, 0, 1))))
    # A delta move may likewise end in the padding, not beyond it; one down past the last row
    # is refused at the next pixel written.
    write(b("rle8-delta-past-row.bmp"), assemble(info_header(3, 2, 8, 1, 3), pal3, bytes((0, 2, 5, 0, 0, 1))))
    write(b("rle4-delta-past-row.bmp"), assemble(info_header(4, 2, 4, 2, 3), pal3, bytes((0, 2, 9, 0, 0, 1))))
    write(b("rle8-delta-past-picture.bmp"), assemble(info_header(3, 2, 8, 1, 3), pal3, bytes((0, 2, 0, 3, 1, 1, 0, 1))))
    write(b("rle4-delta-past-picture.bmp"), assemble(info_header(4, 2, 4, 2, 3), pal3, bytes((0, 2, 0, 3, 1, 0x11, 0, 1))))
    write(b("rle8-truncated.bmp"), rle8.data[:rle8.offset] + rle8.pixels[:7])
    write(b("pixel-offset-inside-header.bmp"), b"BM" + struct.pack("<IHHI", len(good24), 0, 0, 40) + good24[14:])
    # A picture whose pixel memory no machine has: 2^31-1 pixels square, RLE so that the file
    # may be small.
    write(b("too-large.bmp"), assemble(info_header(2 ** 31 - 1, 2 ** 31 - 1, 8, 1, 1), b"\0\0\0\0", b"\0\1"))


if __name__ == "__main__":
    sys.exit(main())
