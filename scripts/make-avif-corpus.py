#!/usr/bin/env python3
"""Makes the AVIF corpus: small synthetic pictures written as PNG here, encoded with avifenc (libavif-bin)
at several speeds, bit depths and subsamplings, with alpha (straight and premultiplied), as grids, with
crop, rotation and mirror properties, with ICC and nclx colour, and by the other encoders it offers; and
two references for tests/image/avif/AvifCorpusTest.cpp: the CRC-32 of the RGBA that the model in
avif_model.py computes from dav1d's planes (exact; files with an ICC profile are not modelled), and avifdec's
decoding of each file as an 8-bit RGBA PNG (a sanity check within a small tolerance).

avifdec does not apply the crop, rotation and mirror properties, so files that carry them are made from
the same picture as a plain twin ("<name>.avif" with "twin" in avif-corpus.txt) and the test applies the
transform to the twin's reference. Pictures with an ICC profile keep it in the reference PNG.

Usage: make-avif-corpus.py [OUT_DIR]   (default tests/image/avif/data/avif)
Writes OUT_DIR/<name>.avif, OUT_DIR/<name>.png, OUT_DIR/avif-corpus.txt, one line per file:
"<name> <twin or -> <transform or ->" where transform is crop:X,Y,W,H, irot:A or imir:M, and
OUT_DIR/avif-model.txt, "<name> <width> <height> <crc32 of the RGBA in hex>" per modelled file; and two
files the decoder refuses, grid-repeated-tile.avif and nclx-ycgco.avif (see make_refused).
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

import avif_model

ICC = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"  # icc-profiles-free

# name, width, height, PNG bits (8 or 16), alpha, avifenc arguments, twin, transform
CASES = [
    ("c420-8-s6", 48, 40, 8, False, ["-y", "420", "-s", "6"], None, None),
    ("c420-8-s0", 48, 40, 8, False, ["-y", "420", "-s", "0"], None, None),
    ("c420-8-s10", 48, 40, 8, False, ["-y", "420", "-s", "10"], None, None),
    ("c420-8-odd", 37, 29, 8, False, ["-y", "420"], None, None),
    ("c422-8", 48, 40, 8, False, ["-y", "422"], None, None),
    ("c444-8", 48, 40, 8, False, ["-y", "444"], None, None),
    ("c400-8", 48, 40, 8, False, ["-y", "400"], None, None),
    ("c420-10", 48, 40, 16, False, ["-y", "420", "-d", "10"], None, None),
    ("c444-10", 48, 40, 16, False, ["-y", "444", "-d", "10"], None, None),
    ("c422-12", 48, 40, 16, False, ["-y", "422", "-d", "12"], None, None),
    ("c400-12", 48, 40, 16, False, ["-y", "400", "-d", "12"], None, None),
    ("c420-8-limited", 48, 40, 8, False, ["-y", "420", "-r", "limited"], None, None),
    ("lossless", 32, 24, 8, False, ["-l"], None, None),
    ("nclx-601", 48, 40, 8, False, ["-y", "420", "--cicp", "1/13/6", "-r", "full"], None, None),
    ("nclx-709-limited", 48, 40, 8, False, ["-y", "444", "--cicp", "1/13/1", "-r", "limited"], None, None),
    ("icc", 48, 40, 8, False, ["-y", "444", "--icc", ICC], None, None),
    ("alpha", 48, 40, 8, True, ["-y", "420"], None, None),
    ("alpha-prem", 48, 40, 8, True, ["-y", "444", "-p"], None, None),
    ("grid", 128, 128, 8, True, ["-y", "420", "--grid", "2x2"], None, None),
    ("rav1e", 48, 40, 8, False, ["-y", "420", "-c", "rav1e"], None, None),
    ("svt", 64, 64, 8, False, ["-y", "420", "-c", "svt"], None, None),
    # Transformed twins of c444-8-t (the same picture and settings).
    ("c444-8-t", 48, 40, 8, True, ["-y", "444"], None, None),
    ("crop", 48, 40, 8, True, ["-y", "444", "--crop", "6,4,30,22"], "c444-8-t", "crop:6,4,30,22"),
    ("irot1", 48, 40, 8, True, ["-y", "444", "--irot", "1"], "c444-8-t", "irot:1"),
    ("irot2", 48, 40, 8, True, ["-y", "444", "--irot", "2"], "c444-8-t", "irot:2"),
    ("irot3", 48, 40, 8, True, ["-y", "444", "--irot", "3"], "c444-8-t", "irot:3"),
    ("imir0", 48, 40, 8, True, ["-y", "444", "--imir", "0"], "c444-8-t", "imir:0"),
    ("imir1", 48, 40, 8, True, ["-y", "444", "--imir", "1"], "c444-8-t", "imir:1"),
    # Matrix 12 takes its weights from the primaries (Display P3 here; unspecified ones count as BT.709's),
    # matrix 7 has SMPTE 240M's own.
    ("nclx-p3-pq", 48, 40, 16, False, ["-y", "420", "-d", "10", "--cicp", "12/16/12", "-r", "full"], None, None),
    ("nclx-cdncl-unspecified", 48, 40, 8, False, ["-y", "444", "--cicp", "2/2/12", "-r", "limited"], None, None),
    ("nclx-240", 48, 40, 8, False, ["-y", "444", "--cicp", "1/13/7", "-r", "full"], None, None),
]


def png_bytes(width, height, bits, channels, rows):
    """rows: lists of channel values (0..2^bits-1), channels per pixel."""
    color_type = {3: 2, 4: 6}[channels]
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for v in row:
            raw += struct.pack(">H", v) if bits == 16 else bytes([v])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, bits, color_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def picture(width, height, bits, alpha, seed):
    """Gradients, edges, a disc and noise; alpha ramps from 0 to opaque with a transparent corner."""
    rng = random.Random(seed)
    peak = (1 << bits) - 1
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            r = (x * 255 // max(1, width - 1) + rng.randint(-8, 8)) % 256
            g = (y * 255 // max(1, height - 1) + (40 if (x // 6 + y // 6) % 2 else 0)) % 256
            b = 220 if (x - width // 2) ** 2 + (y - height // 2) ** 2 < (min(width, height) // 3) ** 2 else 30
            px = [r, g, b]
            if alpha:
                a = 0 if x < 6 and y < 6 else min(255, (x + y) * 255 // max(1, width + height - 20))
                px.append(a)
            row += [v * peak // 255 for v in px]
        rows.append(row)
    return png_bytes(width, height, bits, 4 if alpha else 3, rows)


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind.encode()) + payload


def mdat_box(payload, form):
    """An mdat box with a 32-bit size, a 64-bit size ("large"), or size 0 (up to the end of the file)."""
    if form == "large":
        return struct.pack(">I4sQ", 1, b"mdat", 16 + len(payload)) + payload
    return struct.pack(">I4s", 0 if form == "size0" else 8 + len(payload), b"mdat") + payload


def restructure(source, pieces, in_idat, iloc_version, mdat_form):
    """The single-item file `source` rewritten with its item's bytes split into `pieces` extents (stored in
    reverse order, so that only joining them in extent order gives the stream), or moved into idat."""
    tree = avif_model.Tree(source)
    (iid, item), = tree.items.items()
    data = tree.item_bytes(iid)
    cut = [len(data) * k // pieces for k in range(pieces + 1)]
    parts = [data[cut[k]:cut[k + 1]] for k in range(pieces)]
    top = list(avif_model.boxes(source, 0, len(source)))
    ftyp = next(source[s - 8:e] for k, s, e in top if k == "ftyp")
    meta_start, meta_end = next((s, e) for k, s, e in top if k == "meta")
    children = [(k, source[s - 8:e]) for k, s, e in avif_model.boxes(source, meta_start + 4, meta_end)]

    def iloc(offsets):
        idsize = 4 if iloc_version == 2 else 2
        body = bytes([iloc_version, 0, 0, 0, 0x44, 0x40])  # 32-bit offsets, lengths and base offset
        body += (1).to_bytes(idsize, "big") + iid.to_bytes(idsize, "big")
        if iloc_version in (1, 2):
            body += struct.pack(">H", 1 if in_idat else 0)  # construction method
        body += struct.pack(">HIH", 0, 0, len(parts))
        for off, part in zip(offsets, parts):
            body += struct.pack(">II", off, len(part))
        return box("iloc", body)

    def layout(offsets):
        kids = b"".join(iloc(offsets) if k == "iloc" else raw for k, raw in children)
        if in_idat:
            kids += box("idat", b"".join(parts))
        return ftyp + box("meta", source[meta_start:meta_start + 4] + kids)

    head = layout([0] * pieces)
    if in_idat:
        return layout([cut[k] for k in range(pieces)]) + mdat_box(b"", mdat_form)
    stored = list(reversed(parts))
    starts, at = [], len(head) + (16 if mdat_form == "large" else 8)
    for part in stored:
        starts.append(at)
        at += len(part)
    offsets = list(reversed(starts))
    return layout(offsets) + mdat_box(b"".join(stored), mdat_form)


# Structural cases the encoder does not make: name, source file, extents, in idat, iloc version, mdat
# header; and whether the result decodes (to the source's picture).
STRUCTURAL = [
    ("split-16", "c420-8-s6", 16, False, 1, "large", True),
    ("split-17", "c420-8-s6", 17, False, 1, "plain", False),  # more extents than a decoder keeps: refused
    ("in-idat", "c420-8-s6", 3, True, 2, "plain", True),
    ("mdat-size0", "c420-8-s6", 2, False, 0, "size0", True),
]


def repeat_tile(source):
    """The grid file with the primary grid's third tile reference replaced by its first, so that one tile
    is listed twice (the reference decoder refuses such a grid)."""
    data = bytearray(source)
    primary = avif_model.Tree(source).primary
    for kind, start, end in avif_model.boxes(data, 0, len(data)):
        for k, cs, ce in avif_model.boxes(data, start + 4, end) if kind == "meta" else ():
            idsize = 2 if data[cs] == 0 else 4
            for rk, rs, _ in avif_model.boxes(data, cs + 4, ce) if k == "iref" else ():
                if rk == "dimg" and avif_model.be(data, rs, idsize) == primary:
                    to = rs + idsize + 2
                    data[to + 2 * idsize:to + 3 * idsize] = data[to:to + idsize]
                    return bytes(data)
    raise ValueError("no grid references")


# Files this decoder refuses (tests/image/avif/AvifDecodeTest.cpp names the errors): a grid listing one
# tile twice, and YCgCo, which the conversion does not do (the reference decoder shows it).
def make_refused(out_dir, tmp):
    with open(os.path.join(out_dir, "grid.avif"), "rb") as f:
        repeated = repeat_tile(f.read())
    path = os.path.join(out_dir, "grid-repeated-tile.avif")
    with open(path, "wb") as f:
        f.write(repeated)
    refused = subprocess.run(["avifdec", path, os.path.join(tmp, "refused.png")], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0
    assert refused, "the reference decoder took a grid that lists a tile twice"
    source = os.path.join(tmp, "ycgco.png")
    with open(source, "wb") as f:
        f.write(picture(48, 40, 8, False, 5))
    subprocess.run(["avifenc", "-j", "1", "-y", "444", "--cicp", "1/13/8", "-r", "full", source,
                    os.path.join(out_dir, "nclx-ycgco.avif")], check=True, stdout=subprocess.DEVNULL)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else "tests/image/avif/data/avif"
    os.makedirs(out_dir, exist_ok=True)
    lines, model = [], []
    with tempfile.TemporaryDirectory() as tmp:
        for index, (name, w, h, bits, alpha, args, twin, transform) in enumerate(CASES):
            seed = 7 if name == "c444-8-t" or twin else index
            source = os.path.join(tmp, name + ".png")
            with open(source, "wb") as f:
                f.write(picture(w, h, bits, alpha, seed))
            avif = os.path.join(out_dir, name + ".avif")
            subprocess.run(["avifenc", "-j", "1"] + args + [source, avif], check=True, stdout=subprocess.DEVNULL)
            if not twin:
                png = os.path.join(out_dir, name + ".png")
                subprocess.run(["avifdec", "-d", "8", "-u", "bilinear", "--png-compress", "9", avif, png], check=True,
                               stdout=subprocess.DEVNULL)
            lines.append("%s %s %s" % (name, twin or "-", transform or "-"))
            if "--icc" not in args:
                mw, mh, rgba = avif_model.model_rgba(avif)
                model.append("%s %d %d %08x" % (name, mw, mh, zlib.crc32(rgba) & 0xFFFFFFFF))
        make_refused(out_dir, tmp)
    for name, source, pieces, in_idat, version, mdat_form, decodes in STRUCTURAL:
        path = os.path.join(out_dir, name + ".avif")
        with open(os.path.join(out_dir, source + ".avif"), "rb") as f:
            rewritten = restructure(f.read(), pieces, in_idat, version, mdat_form)
        with open(path, "wb") as f:
            f.write(rewritten)
        if decodes:
            mw, mh, rgba = avif_model.model_rgba(path)
            model.append("%s %d %d %08x" % (name, mw, mh, zlib.crc32(rgba) & 0xFFFFFFFF))
    with open(os.path.join(out_dir, "avif-corpus.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(out_dir, "avif-model.txt"), "w") as f:
        f.write("\n".join(model) + "\n")


if __name__ == "__main__":
    main()
