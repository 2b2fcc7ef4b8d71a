#!/usr/bin/env python3
"""Makes the AV1 decoder's corpus: small synthetic pictures encoded as one key frame each with aomenc
(aom-tools), one stream per tool set, and the reference decoder's MD5 of each decoded picture
(dav1d --threads 1 --filmgrain 0 --muxer md5: every plane in order, row by row, 8-bit samples as bytes
and deeper samples as 16-bit little-endian words). Each MD5 is cross-checked here against aomdec's
(--rawvideo --md5 --skip-film-grain): the script stops when the two reference decoders disagree.

Usage: make-av1-corpus.py [OUT_DIR]   (default tests/image/avif/data)
Writes OUT_DIR/<name>.obu (low-overhead OBU stream) and OUT_DIR/av1-md5.txt ("<name> <md5>" lines).
The pictures are generated here, so the streams carry no third-party content.
"""
import math
import os
import random
import subprocess
import sys
import tempfile
import zlib

# name, width, height, bit depth, chroma ("420", "422", "444", "mono"), extra aomenc arguments and, optionally,
# the picture: "natural" (default), "screen" (text lines and flat UI boxes), "icons" (screen plus repeated
# noisy 32 x 32 icons, so copied blocks still carry a residual), or "photo-cols:SEED" / "photo-rows:SEED"
# (smooth photo-like shading with a fine texture of lines down the columns or along the rows, from SEED), or
# "diagonal" (stripes from the upper right to the lower left, at 45 degrees and steeper).
SCREEN = ["--tune-content=screen", "--enable-intrabc=1"]
CASES = [
    ("k420-8-default", 96, 64, 8, "420", ["--cq-level=32"]),
    ("k420-8-odd", 37, 29, 8, "420", ["--cq-level=20"]),
    ("k420-8-high-q", 80, 48, 8, "420", ["--cq-level=2"]),
    ("k420-8-low-q", 80, 48, 8, "420", ["--cq-level=60"]),
    ("k420-8-nofilters", 64, 64, 8, "420", ["--cq-level=40", "--enable-cdef=0", "--enable-restoration=0"]),
    ("k420-8-cdef", 64, 64, 8, "420", ["--cq-level=45", "--enable-cdef=1", "--enable-restoration=0"]),
    ("k420-8-restoration", 96, 80, 8, "420", ["--cq-level=45", "--enable-cdef=0", "--enable-restoration=1"]),
    ("k420-8-superres", 96, 64, 8, "420", ["--cq-level=30", "--superres-mode=1", "--superres-kf-denominator=12"]),
    # Slower speeds make the encoder choose restoration: self-guided filters in all-intra mode, Wiener in good mode.
    ("k420-8-lr-sgr", 256, 256, 8, "420", ["--cq-level=40", "--enable-restoration=1", "--cpu-used=0"]),
    ("k420-8-lr-mixed", 256, 256, 8, "420", ["--cq-level=40", "--enable-restoration=1", "--cpu-used=4"]),
    ("k420-8-lr-wiener", 256, 256, 8, "420", ["--cq-level=40", "--enable-restoration=1", "--good", "--cpu-used=2"]),
    ("k420-8-tiles", 160, 144, 8, "420",
     ["--cq-level=30", "--sb-size=128", "--tile-columns=1", "--tile-rows=1", "--num-tile-groups=2"]),
    ("k420-8-tiles64", 160, 80, 8, "420", ["--cq-level=30", "--sb-size=64", "--tile-columns=2"]),
    # Tiles one superblock wide, over stripes that the directions reading above and to the right predict
    # best: the top-right block of each superblock must not read the next tile's samples, which are not
    # decoded yet.
    ("k420-8-tiles-diagonal", 384, 384, 8, "420", ["--cq-level=20", "--sb-size=64", "--tile-columns=3", "--tile-rows=1"],
     "diagonal"),
    ("k420-8-screen", 96, 64, 8, "420",
     ["--cq-level=30", "--tune-content=screen", "--enable-palette=1", "--enable-intrabc=1"]),
    ("k420-8-palette", 96, 64, 8, "420",
     ["--cq-level=30", "--tune-content=screen", "--enable-palette=1", "--enable-intrabc=0"]),
    ("k444-8-palette", 64, 48, 8, "444",
     ["--cq-level=20", "--profile=1", "--tune-content=screen", "--enable-palette=1", "--enable-intrabc=0"]),
    ("k420-8-qm", 64, 48, 8, "420", ["--cq-level=30", "--enable-qm=1", "--qm-min=4", "--qm-max=10"]),
    ("k420-8-deltaq", 128, 64, 8, "420", ["--cq-level=30", "--deltaq-mode=3", "--enable-tpl-model=0"]),
    ("k420-8-lossless", 40, 24, 8, "420", ["--lossless=1"]),
    ("k420-8-reducedtx", 64, 48, 8, "420", ["--cq-level=30", "--reduced-tx-type-set=1"]),
    ("k420-8-fullhdr", 48, 32, 8, "420", ["--cq-level=30", "--full-still-picture-hdr"]),
    ("k420-8-grain", 48, 32, 8, "420", ["--cq-level=30", "--film-grain-test=1"]),
    ("mono-8", 48, 40, 8, "mono", ["--cq-level=30", "--monochrome"]),
    ("k420-10", 72, 40, 10, "420", ["--cq-level=30"]),
    ("k444-8", 48, 40, 8, "444", ["--cq-level=30", "--profile=1"]),
    ("k444-10", 48, 40, 10, "444", ["--cq-level=30", "--profile=1"]),
    ("k422-10", 48, 40, 10, "422", ["--cq-level=30", "--profile=2"]),
    ("k420-12", 48, 40, 12, "420", ["--cq-level=30", "--profile=2"]),
    ("k444-12", 48, 40, 12, "444", ["--cq-level=30", "--profile=2"]),
    ("k422-12", 48, 40, 12, "422", ["--cq-level=30", "--profile=2"]),
    # Delta loop filter levels: the placeholder delta-q mode varies the quantizer per superblock.
    ("k420-8-deltalf", 128, 96, 8, "420", ["--cq-level=30", "--deltaq-mode=2", "--delta-lf-mode=1",
                                           "--enable-tpl-model=0"]),
    # Intra block copy: skipped copies of text, then copies with a residual (transform-size trees and the
    # inter transform sets), 128 x 128 superblocks, and 12-bit 4:4:4 and 4:2:2.
    ("k420-8-intrabc", 256, 192, 8, "420", ["--cq-level=25"] + SCREEN, "screen"),
    ("k420-8-intrabc-vartx", 256, 192, 8, "420", ["--cq-level=15"] + SCREEN, "icons"),
    ("k420-8-intrabc-reducedtx", 256, 160, 8, "420", ["--cq-level=15", "--reduced-tx-type-set=1"] + SCREEN, "icons"),
    ("k420-8-intrabc-sb128", 288, 200, 8, "420", ["--cq-level=25", "--sb-size=128"] + SCREEN, "screen"),
    ("k444-12-intrabc", 256, 160, 12, "444", ["--cq-level=15", "--profile=2"] + SCREEN, "icons"),
    ("k422-12-intrabc", 256, 160, 12, "422", ["--cq-level=15", "--profile=2"] + SCREEN, "icons"),
    # Photo-like pictures at very high quality: the encoder turns one luma direction's frame level to 0
    # (the texture's lines make that direction's filter worse) and the other above 0, so the intra
    # reference delta alone lifts the zero direction to level 1, which must still be filtered.
    ("k420-10-photo-hq-cols", 160, 120, 10, "420", ["--cq-level=10", "--cpu-used=0"], "photo-cols:10"),
    ("k420-8-photo-hq-tiles", 160, 120, 8, "420", ["--cq-level=8", "--cpu-used=2", "--tile-columns=1", "--tile-rows=1",
                                                   "--sb-size=64"], "photo-cols:1"),
    ("k420-8-photo-hq-rows-tiles", 200, 136, 8, "420", ["--cq-level=12", "--cpu-used=0", "--tile-columns=1",
                                                        "--sb-size=64"], "photo-rows:10"),
    ("k444-8-photo-hq-cols", 160, 120, 8, "444", ["--cq-level=8", "--cpu-used=2", "--profile=1"], "photo-cols:1"),
    ("k444-8-photo-hq-rows", 200, 136, 8, "444", ["--cq-level=12", "--cpu-used=2", "--profile=1"], "photo-rows:5"),
    ("k444-10-photo-hq-rows", 160, 120, 10, "444", ["--cq-level=12", "--cpu-used=2", "--profile=1"], "photo-rows:3"),
    ("k420-10-photo-hq-smalltx", 160, 120, 10, "420", ["--cq-level=10", "--cpu-used=1", "--enable-tx64=0",
                                                      "--enable-rect-tx=0"], "photo-rows:3"),
    # Benchmark inputs (bench/Av1DecodeBench.cpp): a 1024 x 768 picture at 8 bits 4:2:0 and at 10 bits 4:4:4.
    ("bench-1024x768-8", 1024, 768, 8, "420", ["--cq-level=36"]),
    ("bench-1024x768-444-10", 1024, 768, 10, "444", ["--cq-level=36", "--profile=1"]),
    ("bench-1024x768-screen", 1024, 768, 8, "420", ["--cq-level=30"] + SCREEN, "screen"),
    # Full-size benchmark inputs: a portrait photo-like picture and a desktop screenshot.
    ("bench-1560x2104-photo", 1560, 2104, 8, "420", ["--cq-level=30"], "photo-cols:7"),
    ("bench-1988x1362-screen", 1988, 1362, 8, "420", ["--cq-level=30"] + SCREEN, "screen"),
]


def screen_luma(w, h, rng, icons):
    """8-bit luma of a screen: flat UI boxes, lines of text from a dozen random glyphs, optionally noisy icons."""
    glyphs = [[[rng.random() < 0.4 for _ in range(6)] for _ in range(10)] for _ in range(12)]
    img = [[235] * w for _ in range(h)]
    for _ in range(4):
        x0, y0 = rng.randrange(w), rng.randrange(h)
        bw, bh = rng.randint(16, w // 2), rng.randint(8, h // 3)
        c = rng.choice([60, 120, 180, 30])
        for y in range(y0, min(h, y0 + bh)):
            for x in range(x0, min(w, x0 + bw)):
                img[y][x] = c if (y in (y0, y0 + bh - 1) or x in (x0, x0 + bw - 1)) else c + 40
    for ty in range(4, h - 12, 14):
        x = 4
        while x < w - 8:
            if rng.random() < 0.15:
                x += 7
                continue
            g = glyphs[rng.randrange(len(glyphs))]
            for gy in range(10):
                for gx in range(6):
                    if g[gy][gx]:
                        img[ty + gy][x + gx] = 20
            x += 7
    if icons:
        shapes = [[[rng.choice([20, 90, 160, 230]) if rng.random() < 0.5 else 235 for _ in range(32)]
                   for _ in range(32)] for _ in range(3)]
        for by in range(0, h - 31, 36):
            for bx in range(0, w - 31, 34):
                shape = shapes[rng.randrange(3)]
                for y in range(32):
                    img[by + y][bx:bx + 32] = shape[y]
        img = [[max(0, min(255, v + rng.randint(-4, 4))) for v in row] for row in img]
    return img


def screen_picture(width, height, depth, chroma, seed, icons):
    """A Y4M frame of screen content; chroma follows the luma it covers, so copies hold in every plane."""
    rng = random.Random(seed)
    luma = screen_luma(width, height, rng, icons)
    cw, ch = {"420": ((width + 1) // 2, (height + 1) // 2), "422": ((width + 1) // 2, height),
              "444": (width, height)}[chroma]
    sx, sy = width // cw, height // ch

    def covered(x, y):
        return luma[min(height - 1, y * sy)][min(width - 1, x * sx)]

    planes = [luma, [[128 + (covered(x, y) - 128) // 4 for x in range(cw)] for y in range(ch)],
              [[128 - (covered(x, y) - 128) // 5 for x in range(cw)] for y in range(ch)]]
    peak = (1 << depth) - 1
    out = bytearray()
    for p in planes:
        for row in p:
            for v in row:
                v = v * peak // 255
                out += bytes([v]) if depth == 8 else v.to_bytes(2, "little")
    return bytes(out)


def photo_plane(w, h, rng, peak, across_columns):
    """Smooth shading (soft blobs and slow waves), a little noise and a fine line texture of +-6 levels."""
    blobs = [(rng.uniform(0, w), rng.uniform(0, h), rng.uniform(w / 8, w / 2), rng.uniform(-90, 90)) for _ in range(12)]
    waves = [(rng.uniform(0.01, 0.08), rng.uniform(0.01, 0.08), rng.uniform(0, 6.28), rng.uniform(5, 25))
             for _ in range(4)]
    texture = [rng.uniform(-6, 6) for _ in range(max(w, h))]
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            v = 128.0 + texture[x if across_columns else y] + rng.gauss(0, 1.0)
            for bx, by, r, a in blobs:
                v += a * math.exp(-((x - bx) ** 2 + (y - by) ** 2) / (r * r))
            for fx, fy, phase, a in waves:
                v += a * math.sin(fx * x + fy * y + phase)
            row.append(max(0, min(peak, int(round(v * peak / 255)))))
        rows.append(row)
    return rows


def photo_picture(width, height, depth, chroma, seed, across_columns):
    rng = random.Random(seed)
    peak = (1 << depth) - 1
    return three_planes(width, height, depth, chroma, lambda w, h: photo_plane(w, h, rng, peak, across_columns))


def three_planes(width, height, depth, chroma, make_plane):
    """A frame of three planes made by make_plane(w, h) in order (luma, then the two chroma planes), as bytes:
    8-bit samples as bytes, deeper ones as 16-bit little-endian words."""
    cw, ch = {"420": ((width + 1) // 2, (height + 1) // 2), "422": ((width + 1) // 2, height),
              "444": (width, height)}[chroma]
    planes = [make_plane(width, height), make_plane(cw, ch), make_plane(cw, ch)]
    out = bytearray()
    for p in planes:
        for row in p:
            for v in row:
                out += bytes([v]) if depth == 8 else v.to_bytes(2, "little")
    return bytes(out)


def diagonal_plane(w, h, rng, peak):
    """Stripes running from the upper right to the lower left, at 45 degrees and steeper by region, with a
    little noise: the directions predicted from the row above and to the right of a block."""
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            steep = ((x // 48) + (y // 40)) % 3
            t = x + y * (1.0, 0.5, 2.0)[steep]
            v = 128 + 90 * math.sin(2 * math.pi * t / 9.0) + rng.gauss(0, 2.0)
            row.append(max(0, min(peak, int(round(v * peak / 255)))))
        rows.append(row)
    return rows


def diagonal_picture(width, height, depth, chroma, seed):
    rng = random.Random(seed)
    peak = (1 << depth) - 1
    return three_planes(width, height, depth, chroma, lambda w, h: diagonal_plane(w, h, rng, peak))


def picture(width, height, depth, chroma, seed, kind="natural"):
    """A Y4M frame with gradients, edges, a few flat shapes and noise, so every tool gets work."""
    if kind.startswith("photo"):
        kind, seed = kind.split(":")
        return photo_picture(width, height, depth, chroma, int(seed), kind == "photo-cols")
    if kind == "diagonal":
        return diagonal_picture(width, height, depth, chroma, seed)
    if kind != "natural":
        return screen_picture(width, height, depth, chroma, seed, kind == "icons")
    rng = random.Random(seed)
    peak = (1 << depth) - 1

    def plane(w, h, phase):
        rows = []
        for y in range(h):
            row = []
            for x in range(w):
                v = (x * 3 + y * 2 + phase) % 256
                if (x // 8 + y // 8) % 3 == 0:
                    v = 200 - v // 2
                if (x - w // 2) ** 2 + (y - h // 2) ** 2 < (min(w, h) // 4) ** 2:
                    v = 40 + phase % 50
                v = max(0, min(255, v + rng.randint(-6, 6)))
                row.append(v * peak // 255)
            rows.append(row)
        return rows

    cw, ch = {"420": ((width + 1) // 2, (height + 1) // 2), "422": ((width + 1) // 2, height),
              "444": (width, height), "mono": ((width + 1) // 2, (height + 1) // 2)}[chroma]
    planes = [plane(width, height, 0)]
    if chroma == "mono":
        mid = 1 << (depth - 1)
        planes += [[[mid] * cw for _ in range(ch)] for _ in range(2)]
    else:
        planes += [plane(cw, ch, 90), plane(cw, ch, 170)]
    out = bytearray()
    for p in planes:
        for row in p:
            for v in row:
                out += bytes([v]) if depth == 8 else v.to_bytes(2, "little")
    return bytes(out)


def y4m(path, width, height, depth, chroma, seed, kind="natural"):
    tag = {"420": "420", "422": "422", "444": "444", "mono": "420"}[chroma]
    if depth > 8:
        tag += "p%d" % depth
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C%s\n" % (width, height, tag.encode()))
        f.write(b"FRAME\n" + picture(width, height, depth, chroma, seed, kind))


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests",
                                                                   "image", "avif", "data")
    os.makedirs(out_dir, exist_ok=True)
    lines = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, w, h, depth, chroma, extra, *kind in CASES:
            src = os.path.join(tmp, name + ".y4m")
            y4m(src, w, h, depth, chroma, zlib.crc32(name.encode()), *kind)  # stable whatever the case order
            obu = os.path.join(out_dir, name + ".obu")
            args = ["aomenc", "--quiet", "--obu", "--limit=1", "--allintra", "--cpu-used=6", "--end-usage=q",
                    "--threads=1", "--bit-depth=%d" % depth, "--input-bit-depth=%d" % depth, "-o", obu, src]
            subprocess.run(args[:-3] + extra + args[-3:], check=True)  # the case's options override the defaults
            md5 = os.path.join(tmp, name + ".md5")
            subprocess.run(["dav1d", "--quiet", "--threads", "1", "--filmgrain", "0", "--demuxer", "section5",
                            "-i", obu, "--muxer", "md5", "-o", md5], check=True)
            reference = open(md5).read().strip()
            other = subprocess.run(["aomdec", "--rawvideo", "--md5", "--skip-film-grain", "-o", "-", obu], check=True,
                                   capture_output=True, text=True).stdout.split()[0]
            if other != reference:
                sys.exit("%s: dav1d gives %s, aomdec %s" % (name, reference, other))
            lines.append("%s %s" % (name, reference))
    with open(os.path.join(out_dir, "av1-md5.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
