#!/usr/bin/python3
"""Makes the fixtures of the BMP layouts beyond the basic depths: embedded colour profiles, 64
bits per pixel, RLE24, Huffman 1D, embedded JPEG and PNG streams. Run once after
make_fixtures.py; the results are committed.

Independent writers wherever one can write the layout: ImageMagick 6 writes V5 files with an
embedded profile, netpbm's pbmtog3 writes the modified Huffman code, cjpeg the JPEG streams,
Pillow and ImageMagick the PNG streams, Pillow's LittleCMS the ICC profile. The BMP wrappers
of the streams, the 64-bit and RLE24 files are written here from pictures whose pixels are
known; the references of 64-bit pixels and of 16-bit PNG samples are computed here, in floating
point, independently of the reader. JPEG references are what djpeg makes of the stream.

A new run changes only dates: the profile's creation time, and ImageMagick's PNG time chunks.

Usage: /usr/bin/python3 make_layout_fixtures.py
(needs ImageMagick 6, netpbm, libjpeg-turbo-progs and python3-pil)
"""
import io
import math
import os
import struct
import subprocess
import sys

from PIL import Image, ImageCms

from make_fixtures import (BAD, GOOD, REF, SOURCES, assemble, info_header, indexes_of, palette_bytes,
                           picture, ppm, read, set_field, with_header_size, write)

g = lambda name: os.path.join(GOOD, name)
b = lambda name: os.path.join(BAD, name)
r = lambda name: os.path.join(REF, name)


def run(*command, stdin=None):
    return subprocess.run(command, input=stdin, stdout=subprocess.PIPE, check=True).stdout


def ppm_pixels(data):
    """(width, height, rows of (r, g, b)) of a binary PPM with maximum 255."""
    fields = data.split(maxsplit=4)
    assert fields[0] == b"P6" and fields[3] == b"255"
    width, height = int(fields[1]), int(fields[2])
    body = fields[4]
    rows = [[tuple(body[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]
    return width, height, rows


# A picture with gradients and noise for the JPEG and PNG streams.
def photo(width, height):
    state = 12345
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            state = (state * 1103515245 + 12345) % 2 ** 31
            noise = state >> 27
            row.append(((x * 255 // (width - 1) + noise) % 256, (y * 255 // (height - 1)) ^ noise, (x * y * 3) % 256))
        rows.append(row)
    return rows


def stream_bmp(width, height, compression, stream, header_size=40):
    header = with_header_size(info_header(width, height, 0, compression, image_size=len(stream)), header_size)
    return assemble(header, b"", stream)


def os2_header(width, height, bits, compression, colours=0):
    return with_header_size(info_header(width, height, bits, compression, colours), 64)


# ---- colour profiles ------------------------------------------------------------------------

def profiles():
    srgb = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    write(r("srgb.icc"), srgb)
    # More than one ICC_PROFILE marker holds: the profile with a private tag's worth of bytes
    # after it, its size field set to match.
    large = bytearray(srgb + bytes((i * 7 + i // 251) % 256 for i in range(70000)))
    struct.pack_into(">I", large, 0, len(large))
    write(r("large.icc"), bytes(large))

    # ImageMagick's V5 file: the profile after the pixels.
    subprocess.run(["convert", r("rgb-w5.ppm"), "-profile", r("srgb.icc"), "BMP:" + g("rgb24-v5-profile.bmp")], check=True)
    v5 = read(g("rgb24-v5-profile.bmp"))
    offset = struct.unpack_from("<I", v5, 10)[0]
    header = v5[14:14 + 124]
    pixels = v5[offset:offset + 4 * 16]
    # The large profile between the header and the pixels.
    before = set_field(set_field(header, 112, "<I", 124), 116, "<I", len(large))
    write(g("rgb24-v5-profile-before-pixels.bmp"), assemble(before, bytes(large), pixels))
    # A palette picture with the profile, greyscale output of which carries none.
    subprocess.run(["convert", r("many.ppm"), "-type", "palette", "-compress", "none", "-profile", r("srgb.icc"),
                    "BMP:" + g("pal8-v5-profile.bmp")], check=True)
    # A linked profile: a file name, never opened.
    name = b"/etc/passwd\0"
    linked = set_field(set_field(set_field(header, 56, "<I", 0x4C494E4B), 112, "<I", 124 + len(pixels)), 116, "<I", len(name))
    write(g("rgb24-v5-linked-profile.bmp"), assemble(linked, b"", pixels + name))

    write(b("profile-outside-file.bmp"), assemble(set_field(header, 112, "<I", 124 + len(pixels) + 1), b"",
                                                  pixels + srgb[:len(srgb) - 2]))
    write(b("profile-inside-headers.bmp"), assemble(set_field(header, 112, "<I", 40), b"", pixels + srgb))
    write(b("profile-too-large.bmp"), assemble(set_field(header, 116, "<I", 255 * 65519 + 1), b"", pixels + srgb))


# ---- 64 bits per pixel ----------------------------------------------------------------------

def srgb8(fixed):
    """The 8-bit sRGB value of a 2.13 fixed-point linear value."""
    v = min(max(fixed / 8192.0, 0.0), 1.0)
    s = 12.92 * v if v <= 0.0031308 else 1.055 * math.pow(v, 1 / 2.4) - 0.055
    return int(math.floor(s * 255 + 0.5))


def rgb64():
    # Levels across the range: negatives and values past 1.0 (clamped), the linear toe, both
    # sides of the toe's end (0.0031308 is 25.6 in 2.13), mid-grey and full scale.
    levels = [-8192, -1, 0, 1, 12, 25, 26, 27, 100, 410, 1000, 1639, 1640, 3000, 4096,
              6000, 8000, 8191, 8192, 8193, 16000, 32767, -32768, 2048]
    width, height = 6, 4
    pixels = [[tuple(levels[(x + y * width + c * 7) % len(levels)] for c in range(3)) for x in range(width)]
              for y in range(height)]
    body = b"".join(struct.pack("<hhhh", bl, gr, rd, (x * 1000) - 3000)
                    for row in reversed(pixels) for x, (rd, gr, bl) in enumerate(row))
    write(g("rgb64.bmp"), assemble(info_header(width, height, 64), b"", body))
    top = b"".join(struct.pack("<hhhh", bl, gr, rd, 8192) for row in pixels for rd, gr, bl in row)
    write(g("rgb64-topdown.bmp"), assemble(info_header(width, -height, 64), b"", top))
    write(r("rgb64.ppm"), ppm(width, height, [[tuple(srgb8(v) for v in c) for c in row] for row in pixels]))
    write(b("rgb64-os2.bmp"), assemble(os2_header(width, height, 64, 0), b"", body))
    write(b("rgb64-truncated.bmp"), assemble(info_header(width, height, 64), b"", body[:-8]))


# ---- RLE24 ----------------------------------------------------------------------------------

def rle24_data(rows):
    """RLE24 data of pixel rows (bottom row first): encoded runs of repeats, absolute runs
    elsewhere (some of an odd number of pixels, so padded), an end of line after each row."""
    out = bytearray()
    for row in rows:
        x = 0
        while x < len(row):
            n = 1
            while x + n < len(row) and row[x + n] == row[x] and n < 255:
                n += 1
            if n >= 2 or len(row) - x < 3:
                rd, gr, bl = row[x]
                out += bytes((n, bl, gr, rd))
                x += n
            else:
                n = 3
                while x + n < len(row) and row[x + n] != row[x + n - 1] and n < 255:
                    n += 1
                if x + n < len(row) and row[x + n] == row[x + n - 1]:
                    n -= 1
                n = max(n, 3)
                out += bytes((0, n)) + b"".join(bytes((bl, gr, rd)) for rd, gr, bl in row[x:x + n])
                out += b"\0" * ((3 * n) % 2)
                x += n
        out += b"\0\0"
    out += b"\0\1"
    return bytes(out)


def rle24():
    runs = picture(11, 4, lambda x, y: [(200, 30, 40), (0, 120, 255), (255, 255, 0)][(x // (y + 2)) % 3]
                   if x < 6 else ((x * 40 + y * 9) % 256, (y * 60) % 256, 255 - x * 20))
    write(r("runs.ppm"), ppm(11, 4, runs))
    data = rle24_data(list(reversed(runs)))
    write(g("rgb24-rle24.bmp"), assemble(os2_header(11, 4, 24, 4), b"", data))
    # OS/2 2.x with a 40-byte header: only 24 bits per pixel and data that is no JPEG stream
    # tell it from a Windows picture.
    write(g("rgb24-rle24-header-40.bmp"), assemble(info_header(11, 4, 24, 4), b"", data))
    # A delta move and an early end of bitmap leave black pixels: 3 x 3, rows from the bottom:
    # 2 red, delta (0, 1) | (at x = 2) 1 blue, end of line | 3 green, end of bitmap.
    stream = bytes((2, 0, 0, 255, 0, 2, 0, 1, 1, 255, 0, 0, 0, 0, 3, 0, 255, 0, 0, 1))
    write(g("rgb24-rle24-skips.bmp"), assemble(os2_header(3, 3, 24, 4), b"", stream))
    K, R, G, B = (0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)
    write(r("rle24-skips.ppm"), ppm(3, 3, [[G, G, G], [K, K, B], [R, R, K]]))

    # 3 pixels of 24 bits fill 9 bytes of a 12-byte row: runs may reach 4 pixels, not 5.
    write(b("rle24-past-row.bmp"), assemble(os2_header(3, 1, 24, 4), b"", bytes((5, 1, 2, 3, 0, 1))))
    write(b("rle24-absolute-past-row.bmp"),
          assemble(os2_header(3, 1, 24, 4), b"", bytes((0, 5)) + bytes(15) + b"\0" + bytes((0, 1))))
    write(b("rle24-past-picture.bmp"), assemble(os2_header(2, 1, 24, 4), b"", bytes((2, 1, 2, 3, 0, 0, 1, 1, 2, 3))))
    write(b("rle24-truncated.bmp"), assemble(os2_header(11, 4, 24, 4), b"", data[:len(data) // 2 + 1]))
    write(b("rle24-topdown.bmp"), assemble(os2_header(11, -4, 24, 4), b"", data))
    write(b("rle24-depth-8.bmp"), assemble(os2_header(11, 4, 8, 4), palette_bytes([(1, 2, 3)] * 256), data))


# ---- Huffman 1D -----------------------------------------------------------------------------

def pbm(width, rows):
    """A raw PBM of bit rows (1 black)."""
    body = bytearray()
    for row in rows:
        padded = row + [0] * (-len(row) % 8)
        body += bytes(sum(bit << (7 - j) for j, bit in enumerate(padded[i:i + 8])) for i in range(0, len(padded), 8))
    return b"P4\n%d %d\n" % (width, len(rows)) + bytes(body)


def huffman():
    paper, ink = (250, 248, 235), (20, 30, 110)
    table = palette_bytes([paper, ink])

    def picture_files(name, width, rows, options=()):
        g3 = run("pbmtog3", "-nofixedwidth", *options, stdin=pbm(width, rows))
        # The first row of the stream is the bottom row.
        write(g(name), assemble(os2_header(width, len(rows), 1, 3, 2), table, g3))
        return g3

    # Every run length: all terminating codes of both colours, make-up codes up to 2560 and
    # runs past 2560 that take more than one make-up code.
    sizes = list(range(64)) + [64 * m + (m * 13) % 64 for m in range(1, 41)] + [2560, 2561, 3000, 5200]
    width = 5300
    rows = []
    for i in range(len(sizes)):
        white = sizes[i]
        black = sizes[(i * 7 + 3) % len(sizes)]
        black = min(black, width - white)
        rows.append([0] * white + [1] * black + [0] * (width - white - black))
    rows.append([1] * width)  # a row that starts black: a white run of 0
    rows.append([0] * width)
    # As a PBM (1 is ink), which is much smaller than a PPM of the same picture.
    write(r("huffman-runs.pbm"), pbm(width, list(reversed(rows))))
    picture_files("pal1-huffman-runs.bmp", width, rows)

    # A small picture with rows padded to bytes before their ends of line.
    small = [[(x * y + x // 3) % 2 for x in range(13)] for y in range(7)]
    write(r("huffman-small.ppm"), ppm(13, 7, [[ink if v else paper for v in row] for row in reversed(small)]))
    g3 = picture_files("pal1-huffman.bmp", 13, small)
    picture_files("pal1-huffman-align8.bmp", 13, small, ("-align8",))
    picture_files("pal1-huffman-align16.bmp", 13, small, ("-align16",))
    write(g("pal1-huffman-header-40.bmp"), assemble(info_header(13, 7, 1, 3, 2), table, g3))

    header = os2_header(13, 7, 1, 3, 2)
    # Eight 0 bits and a 1: no code and no end of line.
    write(b("huffman-code-not-in-table.bmp"), assemble(header, table, b"\x00\x80" + g3))
    write(b("huffman-past-row.bmp"), assemble(os2_header(11, 7, 1, 3, 2), table, g3))
    write(b("huffman-row-ends-early.bmp"), assemble(os2_header(15, 7, 1, 3, 2), table, g3))
    write(b("huffman-truncated.bmp"), assemble(header, table, g3[:len(g3) // 2]))
    write(b("huffman-topdown.bmp"), assemble(os2_header(13, -7, 1, 3, 2), table, g3))
    write(b("huffman-depth-8.bmp"), assemble(os2_header(13, 7, 8, 3, 2), table, g3))


# ---- embedded JPEG --------------------------------------------------------------------------

def jpeg():
    pixels = photo(33, 21)
    write(r("photo.ppm"), ppm(33, 21, pixels))
    streams = {
        "jpeg-colour": run("cjpeg", "-quality", "85", r("photo.ppm")),
        "jpeg-grey": run("cjpeg", "-grayscale", r("photo.ppm")),
        "jpeg-progressive": run("cjpeg", "-progressive", "-sample", "1x1", r("photo.ppm")),
    }
    for name, stream in streams.items():
        write(g(name + ".bmp"), stream_bmp(33, 21, 4, stream))
        write(r(name + ".ppm"), run("djpeg", "-rgb", "-ppm", stdin=stream))
    # A V5 header, and an image size of 0: the stream runs to the end of the file.
    colour = streams["jpeg-colour"]
    v5 = with_header_size(info_header(33, 21, 0, 4), 124)
    write(g("jpeg-colour-v5-size-0.bmp"), assemble(v5, b"", colour))
    # A header that gives the stream's depth.
    write(g("jpeg-colour-depth-24.bmp"), assemble(info_header(33, 21, 24, 4, image_size=len(colour)), b"", colour))

    write(b("jpeg-no-image.bmp"), stream_bmp(33, 21, 4, b"\xFF\xD8\xFF\xD9"))
    write(b("jpeg-ends-early.bmp"), stream_bmp(33, 21, 4, colour[:len(colour) // 2]))
    whole = stream_bmp(33, 21, 4, colour)
    write(b("jpeg-file-ends-inside-stream.bmp"), whole[:-10])
    write(b("jpeg-size-differs.bmp"), stream_bmp(33, 20, 4, colour))
    cmyk = run("convert", r("photo.ppm"), "-colorspace", "CMYK", "JPEG:-")
    write(b("jpeg-cmyk.bmp"), stream_bmp(33, 21, 4, cmyk))
    # A restart marker where none can be: corrupt entropy-coded data.
    sos = colour.index(b"\xFF\xDA")
    middle = sos + (len(colour) - sos) // 2
    write(b("jpeg-corrupt-data.bmp"), stream_bmp(33, 21, 4, colour[:middle] + b"\xFF\xD3" + colour[middle + 2:]))


# ---- embedded PNG ---------------------------------------------------------------------------

def png_bytes(image, **options):
    out = io.BytesIO()
    image.save(out, "PNG", **options)
    return out.getvalue()


def png():
    pixels = photo(33, 21)
    rgb = Image.frombytes("RGB", (33, 21), bytes(v for row in pixels for c in row for v in c))
    colours, indexes = indexes_of(SOURCES["many"])
    pal = Image.frombytes("P", (9, 4), bytes(i for row in indexes for i in row))
    pal.putpalette([v for c in colours for v in c])
    grey = Image.frombytes("L", (33, 21), bytes(c[0] for row in pixels for c in row))
    write(r("photo-grey.ppm"), ppm(33, 21, [[(c[0],) * 3 for c in row] for row in pixels]))
    two = picture(5, 3, lambda x, y: (255, 255, 255) if (x + y) % 2 else (0, 0, 0))
    write(r("bw.ppm"), ppm(5, 3, two))
    bilevel = Image.frombytes("L", (5, 3), bytes(c[0] for row in two for c in row)).convert("1")
    rgba = rgb.copy()
    rgba.putalpha(Image.frombytes("L", (33, 21), bytes((x * 8) % 256 for y in range(21) for x in range(33))))
    grey_alpha = grey.copy().convert("LA")

    cases = [
        ("png-rgb", 33, 21, png_bytes(rgb), "photo.ppm"),
        ("png-palette", 9, 4, png_bytes(pal), "many.ppm"),
        ("png-palette-transparent", 9, 4, png_bytes(pal, transparency=2), "many.ppm"),
        ("png-grey", 33, 21, png_bytes(grey), "photo-grey.ppm"),
        ("png-grey-1bit", 5, 3, png_bytes(bilevel), "bw.ppm"),
        ("png-grey-alpha", 33, 21, png_bytes(grey_alpha), "photo-grey.ppm"),
        ("png-rgba", 33, 21, png_bytes(rgba), "photo.ppm"),
    ]
    # Interlaced (Adam7), by ImageMagick.
    interlaced = run("convert", r("photo.ppm"), "-interlace", "PNG", "PNG24:-")
    assert interlaced[28] == 1, "not interlaced"
    cases.append(("png-interlaced", 33, 21, interlaced, "photo.ppm"))

    # 16-bit samples, by ImageMagick from a 16-bit PPM; 8-bit values computed here.
    deep = [[((x * 2011 + y * 37) % 65536, (y * 3001 + x * 7) % 65536, (65535 - x * 1999) % 65536)
             for x in range(33)] for y in range(21)]
    deep_ppm = b"P6\n33 21\n65535\n" + b"".join(struct.pack(">HHH", *c) for row in deep for c in row)
    cases.append(("png-rgb16", 33, 21, run("convert", "PPM:-", "PNG48:-", stdin=deep_ppm), "png-rgb16.ppm"))
    write(r("png-rgb16.ppm"), ppm(33, 21, [[tuple(int(math.floor(v * 255 / 65535 + 0.5)) for v in c) for c in row]
                                           for row in deep]))
    for name, width, height, stream, _ in cases:
        write(g(name + ".bmp"), stream_bmp(width, height, 5, stream))

    stream = cases[0][3]
    write(b("png-signature-only.bmp"), stream_bmp(33, 21, 5, b"\x89PNG\r\n\x1a\n"))
    write(b("png-ends-early.bmp"), stream_bmp(33, 21, 5, stream[:len(stream) // 2]))
    write(b("png-file-ends-inside-stream.bmp"), stream_bmp(33, 21, 5, stream)[:-5])
    write(b("png-size-differs.bmp"), stream_bmp(32, 21, 5, stream))
    bad_crc = bytearray(stream)
    bad_crc[29] ^= 0xFF  # the IHDR chunk's CRC
    write(b("png-bad-crc.bmp"), stream_bmp(33, 21, 5, bytes(bad_crc)))
    write(b("png-os2.bmp"), assemble(os2_header(33, 21, 24, 5), b"", stream))
    return cases


def cmyk():
    rgb24 = read(g("rgb24-w5.bmp"))
    write(b("cmyk-compression-11.bmp"), rgb24[:30] + struct.pack("<I", 11) + rgb24[34:])


def main():
    cmyk()
    profiles()
    rgb64()
    rle24()
    huffman()
    jpeg()
    png()


if __name__ == "__main__":
    sys.exit(main())
