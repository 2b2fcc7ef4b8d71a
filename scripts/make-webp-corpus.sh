#!/usr/bin/env bash
# Regenerates the WebP test corpus in tests/image/data/webp from generated pictures with the encoder
# tools of Debian's "webp" package (cwebp, img2webp, webpmux): lossless at several efforts and palette
# sizes, lossy at several qualities, methods, segment counts, filter strengths and filter types, lossy
# with alpha (raw and compressed, each alpha filter), animations (first frame on a canvas, blended and
# not), and files with EXIF and XMP chunks. Then rewrites the manifest of expected outputs with the
# native test binary (which checks every file against the reference decoder first).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$here/tests/image/data/webp"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
rm -f "$out"/*.webp

python3 - "$tmp" <<'PY'
import sys, math
tmp = sys.argv[1]
def pam(name, w, h, px, depth):
    tupl = "RGB_ALPHA" if depth == 4 else "RGB"
    with open(f"{tmp}/{name}.pam", "wb") as f:
        f.write(f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH {depth}\nMAXVAL 255\nTUPLTYPE {tupl}\nENDHDR\n".encode())
        f.write(bytes(px))
def photo(w, h, depth, seed):
    px, x = [], seed
    for y in range(h):
        for i in range(w):
            x = (x * 1103515245 + 12345) & 0x7FFFFFFF
            n = (x >> 16) % 9 - 4
            r = max(0, min(255, int(128 + 100 * math.sin(i / 7.0 + y / 11.0)) + n))
            g = max(0, min(255, i * 255 // w + n))
            b = max(0, min(255, ((i * y) & 255) // 2 + 60 + n))
            px += [r, g, b]
            if depth == 4:
                px.append(max(0, min(255, int(255 * (1 - abs(i - w / 2) / (w / 2))) if y % 13 else 0)))
    return px
def palette(w, h, colours):
    cs = [(255, 255, 255), (20, 20, 20), (200, 40, 40), (40, 160, 60), (20, 90, 200), (250, 200, 0),
          (120, 0, 120), (0, 130, 130), (90, 90, 90), (255, 128, 0), (0, 0, 90), (90, 0, 0),
          (0, 90, 0), (200, 200, 255), (255, 200, 200), (128, 128, 0)][:colours]
    px = []
    for y in range(h):
        for i in range(w):
            px += cs[(i // 3 + y // 4 + (i * y) % 5) % colours]
    return px
pam("photo", 61, 45, photo(61, 45, 3, 1), 3)
pam("photo2", 61, 45, photo(61, 45, 3, 7), 3)
pam("alpha", 40, 33, photo(40, 33, 4, 3), 4)
pam("small", 24, 18, photo(24, 18, 4, 5), 4)
for c in (2, 4, 16):
    pam(f"pal{c}", 29, 20, palette(29, 20, c), 3)
open(f"{tmp}/tiny.exif", "wb").write(b"Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0")
open(f"{tmp}/tiny.xmp", "wb").write(b"<x:xmpmeta xmlns:x='adobe:ns:meta/'/>")
PY

c() { cwebp -quiet "$@"; }
# Lossless.
c -lossless -q 0 -m 0 "$tmp/photo.pam" -o "$out/lossless-q0-m0.webp"
c -lossless -q 100 -m 6 "$tmp/photo.pam" -o "$out/lossless-q100-m6.webp"
c -lossless -exact "$tmp/alpha.pam" -o "$out/lossless-alpha-exact.webp"
c -near_lossless 40 "$tmp/photo.pam" -o "$out/lossless-near40.webp"
for p in 2 4 16; do c -lossless "$tmp/pal$p.pam" -o "$out/lossless-palette$p.webp"; done
# Lossy: qualities, methods, segments, filter strengths and types, sharpness.
c -q 10 -m 0 -segments 1 -f 0 "$tmp/photo.pam" -o "$out/lossy-q10-m0-seg1-f0.webp"
c -q 50 -m 4 -segments 4 -f 30 -sharpness 3 "$tmp/photo.pam" -o "$out/lossy-q50-m4-seg4-f30-sharp3.webp"
c -q 95 -m 6 -f 100 -strong "$tmp/photo.pam" -o "$out/lossy-q95-m6-f100-strong.webp"
c -q 75 -f 60 -nostrong "$tmp/photo2.pam" -o "$out/lossy-q75-simple-filter.webp"
c -q 30 -sns 100 -sharpness 7 -segments 3 "$tmp/photo2.pam" -o "$out/lossy-q30-sns100-sharp7-seg3.webp"
c -q 60 -sharp_yuv -af "$tmp/photo2.pam" -o "$out/lossy-q60-sharpyuv-af.webp"
# Lossy with alpha: compressed alpha with each filter, raw alpha, quantised alpha levels.
for f in none fast best; do c -q 70 -alpha_filter $f "$tmp/alpha.pam" -o "$out/lossy-alpha-filter-$f.webp"; done
c -q 70 -alpha_method 0 "$tmp/alpha.pam" -o "$out/lossy-alpha-raw.webp"
c -q 70 -alpha_q 30 "$tmp/alpha.pam" -o "$out/lossy-alpha-q30.webp"
# Animations: full-canvas frames; then frames placed with offsets, blended and not, on a background.
c -q 60 "$tmp/small.pam" -o "$tmp/f1.webp"
c -lossless "$tmp/small.pam" -o "$tmp/f2.webp"
img2webp -loop 2 -lossy -q 50 "$tmp/photo.pam" -d 80 "$tmp/photo2.pam" -o "$out/anim-lossy.webp" >/dev/null
img2webp -mixed "$tmp/alpha.pam" "$tmp/alpha.pam" -o "$out/anim-mixed.webp" >/dev/null
webpmux -frame "$tmp/f1.webp" +100+6+4+0+b -frame "$tmp/f2.webp" +100 -bgcolor 255,40,80,200 -loop 0 \
  -o "$tmp/anim-blend.webp" >/dev/null
webpmux -frame "$tmp/f2.webp" +100+2+2+0-b -frame "$tmp/f1.webp" +100 -bgcolor 0,0,0,0 \
  -o "$tmp/anim-noblend.webp" >/dev/null
# webpmux sizes the canvas to the frames; a wider canvas leaves background around the first frame.
python3 - "$tmp" "$out" <<'PY'
import sys, struct
tmp, out = sys.argv[1:]
for name in ("anim-blend", "anim-noblend"):
    d = bytearray(open(f"{tmp}/{name}.webp", "rb").read())
    i = d.index(b"VP8X")
    w = int.from_bytes(d[i + 12:i + 15], "little") + 1
    h = int.from_bytes(d[i + 15:i + 18], "little") + 1
    d[i + 12:i + 15] = (w + 10 - 1).to_bytes(3, "little")
    d[i + 15:i + 18] = (h + 6 - 1).to_bytes(3, "little")
    open(f"{out}/{name}.webp", "wb").write(d)
PY
# Metadata chunks beside the bitstream.
webpmux -set exif "$tmp/tiny.exif" "$out/lossy-q50-m4-seg4-f30-sharp3.webp" -o "$tmp/e.webp" >/dev/null
webpmux -set xmp "$tmp/tiny.xmp" "$tmp/e.webp" -o "$out/lossy-exif-xmp.webp" >/dev/null

echo "corpus: $(ls "$out"/*.webp | wc -l) files in $out"
bin="$here/build/native/tests/bin/image_WebpCorpusTest"
if [ -x "$bin" ]; then
  NIMBUS_WEBP_WRITE_MANIFEST="$out/expected.txt" "$bin" --gtest_filter='WebpCorpus.*' >/dev/null
  echo "manifest: $out/expected.txt"
else
  echo "build the native tree, then run this script again to rewrite the manifest" >&2
fi
