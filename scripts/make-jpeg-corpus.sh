#!/bin/sh
# Rebuilds tests/image/data/jpeg/ from Go's video-001.png (golang-1.19-src) with cjpeg
# (libjpeg-turbo-progs) and ImageMagick: every sampling, restart intervals, progressive scans, odd sizes,
# 16-bit quantisation tables, optimised and arithmetic coding, baseline files of several scans and Adobe
# YCCK files; and the JPEG fuzz target's memory check input. Run from the repository root.
set -eu
src=/usr/share/go-1.19/src/image/testdata/video-001.png
out=tests/image/data/jpeg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
convert "$src" "$tmp/full.ppm"
convert "$src" -crop 37x29+40+30 +repage "$tmp/odd.ppm"
convert "$src" -crop 1x1+70+50 +repage "$tmp/dot.ppm"
make() { name=$1 input=$2; shift 2; cjpeg "$@" -outfile "$out/$name.jpg" "$tmp/$input.ppm"; }
for s in 1x1 2x1 1x2 2x2 4x1 4x2 1x4 2x4 3x1 1x3 3x2; do
  make "seq-$s" full -sample "$s"
  make "prog-$s" full -sample "$s" -progressive
done
make seq-odd-2x2 odd -sample 2x2
make prog-odd-2x2 odd -sample 2x2 -progressive
make prog-odd-4x1 odd -sample 4x1 -progressive
make seq-dot dot
make grey full -grayscale
make prog-grey full -grayscale -progressive
make restart-rows full -sample 2x2 -restart 1
make restart-blocks full -sample 2x1 -restart 7B
make prog-restart full -sample 2x2 -progressive -restart 3B
make grey-restart odd -grayscale -restart 1B
make q16 full -quality 3
make optimized full -optimize -sample 1x1
make arithmetic full -arithmetic
# Baseline files whose components come in separate scans: luma then both chroma interleaved; and every
# component alone, with per-scan optimised Huffman tables and restarts.
printf '0;\n1 2;\n' > "$tmp/luma-chroma.scans"
printf '0;\n1;\n2;\n' > "$tmp/each.scans"
make scans-luma-chroma full -sample 2x2 -scans "$tmp/luma-chroma.scans"
make scans-each full -sample 2x1 -optimize -restart 2B -scans "$tmp/each.scans"
# Tables defined between scans. Baseline: the luma scan under one set of quantisation tables without
# restarts, the chroma scans under tables and a restart interval that come after it (two cjpeg files of
# the same scans, spliced after the first one's first scan). Progressive: other quantisation tables after
# the first scan, which every component's coefficients were already bound to.
cjpeg -sample 2x2 -quality 90 -scans "$tmp/each.scans" -outfile "$tmp/first.jpg" "$tmp/full.ppm"
cjpeg -sample 2x2 -quality 40 -restart 2B -scans "$tmp/each.scans" -outfile "$tmp/later.jpg" "$tmp/full.ppm"
cjpeg -quality 90 -progressive -outfile "$tmp/prog-first.jpg" "$tmp/full.ppm"
cjpeg -quality 40 -progressive -outfile "$tmp/prog-later.jpg" "$tmp/full.ppm"
python3 - "$tmp" "$out" <<'PY'
import struct, sys
def segments(d):
    at, out = 2, []
    while d[at + 1] != 0xD9:
        end = at + 2 + struct.unpack(">H", d[at + 2:at + 4])[0]
        if d[at + 1] == 0xDA:
            while not (d[end] == 0xFF and d[end + 1] not in (0, *range(0xD0, 0xD8))): end += 1
        out.append(d[at:end])
        at = end
    return out + [b"\xff\xd9"]
def splice(first, later, target, rest_from_later):
    first, later = (segments(open(sys.argv[1] + "/" + p, "rb").read()) for p in (first, later))
    cut = lambda s: next(i for i, g in enumerate(s) if g[1] == 0xDA) + 1
    tables = [g for g in later[:cut(later)] if g[1] in (0xDB, 0xDD)]
    rest = later if rest_from_later else first
    open(sys.argv[2] + "/" + target, "wb").write(b"\xff\xd8" + b"".join(first[:cut(first)] + tables + rest[cut(rest):]))
splice("first.jpg", "later.jpg", "scans-tables-between.jpg", True)
splice("prog-first.jpg", "prog-later.jpg", "prog-tables-after-first-scan.jpg", False)
PY
# Adobe YCCK (APP14 transform 2), full-size and with subsampled chroma and black.
convert "$tmp/full.ppm" -colorspace CMYK "$out/ycck.jpg"
convert "$tmp/full.ppm" -colorspace CMYK -sampling-factor 2x2 "$out/ycck-2x2.jpg"
# Stray bytes between header segments that begin with a stuffed zero, which some encoders have left and
# the reference decoder skips with a warning: FF 00 behind the JFIF segment, and FF FF 00 7F (a fill byte,
# a stuffed zero, a junk byte) before the frame header.
python3 - "$out/seq-odd-2x2.jpg" "$out/ff00-header.jpg" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
app0 = 4 + struct.unpack(">H", d[4:6])[0]
sof = d.index(b"\xff\xc0")
open(sys.argv[2], "wb").write(d[:app0] + b"\xff\x00" + d[app0:sof] + b"\xff\xff\x00\x7f" + d[sof:])
PY
# The JPEG fuzz target's memory check (fuzz/memory/Jpeg, run by scripts/fuzz-peak-memory.py): a 16 x 16
# picture whose frame header is rewritten to declare 4096 x 2048 pixels; the decoder fills the rest. The
# target decodes each input four times and must keep one picture at a time.
mkdir -p fuzz/memory/Jpeg
python3 - "$tmp/flat.ppm" <<'PY'
import sys
pixels = bytes((x * 16 + y * 3) % 256 for y in range(16) for x in range(16) for _ in range(3))
open(sys.argv[1], "wb").write(b"P6 16 16 255\n" + pixels)
PY
cjpeg -quality 75 -outfile "$tmp/flat.jpg" "$tmp/flat.ppm"
python3 - "$tmp/flat.jpg" fuzz/memory/Jpeg/frame-4096x2048.jpg <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
at = d.index(b"\xff\xc0")
d[at + 5:at + 9] = struct.pack(">HH", 2048, 4096)  # height, width
open(sys.argv[2], "wb").write(bytes(d))
PY
