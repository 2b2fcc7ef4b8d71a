#!/usr/bin/env python3
"""Makes the PNG cICP corpus of tests/image/PngCicpTest.cpp: small photo-like pictures (colour and grey)
whose cICP chunk names their colour space, beside the fallback chunks writers add for readers that do not
know cICP (gAMA with cHRM, or an Adobe RGB iCCP profile from icc-profiles-free), which a reader that knows
cICP must ignore. The test converts each file's stored pixels with lcms2 from the colour space its cICP
names and compares; where the colour space cannot be expressed (PQ, narrow range) the pixels must come out
as stored.

Usage: make-png-cicp-corpus.py [OUT_DIR]   (default tests/image/data/png-cicp)
Writes OUT_DIR/<name>.png and OUT_DIR/png-cicp.txt, "<name> <converted|stored>" per file.
"""
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 32, 16
ADOBE_ICC = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"  # icc-profiles-free


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def picture(grey):
    """Rows of samples: gradients across and down, a bright patch and a dark patch."""
    rows = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            r, g, b = x * 255 // (WIDTH - 1), y * 255 // (HEIGHT - 1), (x * 3 + y * 5) * 2 % 256
            if 4 <= x < 10 and 3 <= y < 8:
                r, g, b = 250, 240, 200
            if 20 <= x < 26 and 9 <= y < 14:
                r, g, b = 12, 20, 8
            row += [(r * 2 + g * 5 + b) // 8] if grey else [r, g, b]
        rows.append(row)
    return rows


def gama(gamma):
    return chunk(b"gAMA", struct.pack(">I", round(100000 / gamma)))


# Adobe RGB's chromaticities, the fallback a converting writer would put beside a wide-gamut cICP.
CHRM = chunk(b"cHRM", struct.pack(">8I", 31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000))


def iccp():
    with open(ADOBE_ICC, "rb") as f:
        return chunk(b"iCCP", b"Adobe RGB\0\0" + zlib.compress(f.read(), 9))


def cicp(primaries, transfer, matrix=0, full=1):
    return chunk(b"cICP", bytes([primaries, transfer, matrix, full]))


# name, grey, chunks before the image data, expected outcome.
CASES = [
    # sRGB named by cICP: nothing changes, whatever gAMA and cHRM say.
    ("srgb-gama16", True, lambda: [cicp(1, 13), gama(1.6), CHRM], "converted"),
    ("bt709-grey", True, lambda: [cicp(1, 1), gama(1.6), CHRM], "converted"),
    ("bt709-bt601-transfer", False, lambda: [cicp(1, 6), gama(2.2)], "converted"),
    ("display-p3-iccp", False, lambda: [cicp(12, 13), iccp()], "converted"),
    ("dci-p3-gamma26", False, lambda: [cicp(11, 1), CHRM, gama(2.6)], "converted"),
    ("bt2020", False, lambda: [cicp(9, 14), iccp()], "converted"),
    ("bt2020-12bit-transfer", False, lambda: [cicp(9, 15)], "converted"),
    ("bt470m-gamma22", False, lambda: [cicp(4, 4), CHRM, gama(1.6)], "converted"),
    # sRGB's primaries under a gamma of 2.2: close to sRGB at mid grey, several levels off in the shadows.
    ("bt709-gamma22", False, lambda: [cicp(1, 4)], "converted"),
    ("bt601-linear", False, lambda: [cicp(6, 8)], "converted"),
    # Colour spaces the conversion cannot express: left as stored.
    ("bt2020-pq", False, lambda: [cicp(9, 16), gama(1.6), CHRM], "stored"),
    ("bt2020-hlg-grey", True, lambda: [cicp(9, 18), iccp()], "stored"),
    ("srgb-narrow-range", False, lambda: [cicp(1, 13, 0, 0), gama(1.6), CHRM], "stored"),
    ("xyz", False, lambda: [cicp(10, 13), gama(1.6), CHRM], "stored"),
]


def png(grey, extra):
    rows = picture(grey)
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    ihdr = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 0 if grey else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + b"".join(extra) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else "tests/image/data/png-cicp"
    os.makedirs(out_dir, exist_ok=True)
    lines = []
    for name, grey, extra, outcome in CASES:
        with open(os.path.join(out_dir, name + ".png"), "wb") as f:
            f.write(png(grey, extra()))
        lines.append("%s %s" % (name, outcome))
    with open(os.path.join(out_dir, "png-cicp.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
