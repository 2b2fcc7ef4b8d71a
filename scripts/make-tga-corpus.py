#!/usr/bin/env python3
"""Makes the TGA corpus of tests/image/TgaCorpusTest.cpp: colour-mapped pictures with 16-bit map entries,
whose top (attribute) bit is alpha only when the header declares an attribute bit and the TGA 2.0
extension area, where there is one, calls it alpha (attribute type 3 or 4).

The maps are laid out as writers commonly leave them: the top bit set in most entries, including ones the
picture never uses. Each file has a reference PNG decoded by ImageMagick (imagemagick; with -auto-orient,
since it records a bottom-up origin as an orientation rather than flipping the rows). ImageMagick shows
every 16-bit map opaque, so for the files whose header and extension area declare alpha the reference
keeps ImageMagick's colours and takes alpha from the attribute bit of each pixel's entry.

Usage: make-tga-corpus.py [OUT_DIR]   (default tests/image/data/tga)
Writes OUT_DIR/<name>.tga, OUT_DIR/<name>.ref.png and OUT_DIR/tga-corpus.txt ("<name> <opaque|attribute>").
"""
import os
import struct
import subprocess
import sys
import zlib

WIDTH, HEIGHT = 24, 16

# name, descriptor (bits 0-3: attribute bits, bit 5: top-down), extension attribute type (None: no
# extension area), RLE.
CASES = [
    ("cmap16-no-alpha-bits-ext0", 0x00, 0, False),  # most entries set the bit, the used ones do not
    ("cmap16-no-alpha-bits", 0x20, None, True),
    ("cmap16-alpha-bit", 0x01, None, False),
    ("cmap16-alpha-bit-ext3", 0x21, 3, True),
    ("cmap16-alpha-bit-ext0", 0x01, 0, False),
]


def alpha_declared(descriptor, attribute_type):
    return (descriptor & 0x0F) != 0 and attribute_type in (None, 3, 4)


def colour_map(keyed):
    """256 entries 5-5-5 + attribute bit. The picture uses entries 0..63: with `keyed`, even ones are
    opaque (bit set) and odd ones transparent; otherwise none of them sets the bit. Entries 64..255 set it."""
    entries = []
    for i in range(256):
        r, g, b = (i * 7) % 32, (i * 13 + 5) % 32, (31 - i) % 32
        top = (i % 2 == 0) if keyed and i < 64 else i >= 64
        entries.append((top << 15) | (r << 10) | (g << 5) | b)
    return entries


def indices():
    """Top-down rows of map indices 0..63."""
    return [[(x // 3 + y * 5) % 64 for x in range(WIDTH)] for y in range(HEIGHT)]


def rle_rows(rows):
    """Each row as raw packets of up to 128 values, with runs of repeated values packed."""
    out = bytearray()
    for row in rows:
        at = 0
        while at < len(row):
            run = 1
            while at + run < len(row) and run < 128 and row[at + run] == row[at]:
                run += 1
            if run > 1:
                out += bytes([0x80 | (run - 1), row[at]])
                at += run
                continue
            end = at + 1
            while end < len(row) and end - at < 128 and (end + 1 >= len(row) or row[end + 1] != row[end]):
                end += 1
            out += bytes([end - at - 1]) + bytes(row[at:end])
            at = end
    return bytes(out)


def tga(descriptor, attribute_type, rle, entries):
    rows = indices()
    stored = rows if descriptor & 0x20 else rows[::-1]
    header = struct.pack("<BBBHHBHHHHBB", 0, 1, 9 if rle else 1, 0, len(entries), 16, 0, 0, WIDTH, HEIGHT, 8,
                         descriptor)
    body = rle_rows(stored) if rle else b"".join(bytes(r) for r in stored)
    data = header + b"".join(struct.pack("<H", e) for e in entries) + body
    if attribute_type is not None:
        extension = bytearray(495)
        extension[0:2] = struct.pack("<H", 495)
        extension[494] = attribute_type
        offset = len(data)
        data += bytes(extension) + struct.pack("<II", offset, 0) + b"TRUEVISION-XFILE.\0"
    return data


def png_bytes(rgba):
    raw = b"".join(b"\0" + rgba[y * WIDTH * 4:(y + 1) * WIDTH * 4] for y in range(HEIGHT))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else "tests/image/data/tga"
    os.makedirs(out_dir, exist_ok=True)
    lines = []
    for name, descriptor, attribute_type, rle in CASES:
        keyed = alpha_declared(descriptor, attribute_type)
        entries = colour_map(keyed)
        path = os.path.join(out_dir, name + ".tga")
        with open(path, "wb") as f:
            f.write(tga(descriptor, attribute_type, rle, entries))
        rgba = bytearray(subprocess.run(["convert", path, "-auto-orient", "-depth", "8", "rgba:-"], check=True,
                                        stdout=subprocess.PIPE).stdout)
        assert len(rgba) == WIDTH * HEIGHT * 4, name
        if keyed:
            for y, row in enumerate(indices()):
                for x, index in enumerate(row):
                    rgba[(y * WIDTH + x) * 4 + 3] = 255 if entries[index] & 0x8000 else 0
        with open(os.path.join(out_dir, name + ".ref.png"), "wb") as f:
            f.write(png_bytes(bytes(rgba)))
        lines.append("%s %s" % (name, "attribute" if keyed else "opaque"))
    with open(os.path.join(out_dir, "tga-corpus.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
