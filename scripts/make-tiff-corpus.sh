#!/bin/sh
# Rebuilds tests/image/data/tiff from the Go image test data (golang-golang-x-image-dev) with tiffcp and
# ImageMagick: every compression, the predictor at 8 and 16 bits, both byte orders, strips of odd heights,
# tiles that overhang the image, 1-bit tiles, straight and premultiplied alpha, reversed bit order, and an
# old tile layout. Run from the repository root.
set -eu
SRC=/usr/share/gocode/src/golang.org/x/image/testdata
OUT=tests/image/data/tiff
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$OUT"
rm -f "$OUT"/*.tif "$OUT"/*.jpg
# A 70 x 45 crop keeps the files small while leaving partial tiles and strips at the edges.
convert "$SRC/video-001-uncompressed.tiff" -crop 70x45+40+30 +repage -compress none "$TMP/rgb.tif"
convert "$SRC/video-001-gray-16bit.tiff" -crop 70x45+40+30 +repage -compress none "$TMP/gray16.tif"
convert "$SRC/video-001-16bit.tiff" -crop 70x45+40+30 +repage -compress none "$TMP/rgb16.tif"
convert "$TMP/rgb.tif" \( +clone -colorspace gray -fx 'u*0.8+0.1' \) -alpha off -compose copy_opacity -composite \
        -define tiff:alpha=unassociated -compress none "$TMP/rgba.tif"
convert "$TMP/rgb.tif" -colorspace gray -depth 8 \( +clone -fx 'i/w' \) -alpha off -compose copy_opacity -composite \
        -define tiff:alpha=unassociated -compress none "$TMP/graya.tif"
tiffcp -c lzw:2 "$TMP/rgb.tif" "$OUT/rgb-lzw-predictor.tif"
tiffcp -B -c packbits -r 7 "$TMP/rgb.tif" "$OUT/rgb-packbits-be-strips.tif"
tiffcp -c zip -r 4 "$TMP/rgb.tif" "$OUT/rgb-deflate-strips.tif"
tiffcp -t -w 32 -l 16 -c lzw:2 "$TMP/rgb.tif" "$OUT/rgb-tiles-lzw-predictor.tif"
tiffcp -B -t -w 16 -l 32 -c none "$TMP/rgb16.tif" "$OUT/rgb16-tiles-be.tif"
tiffcp -c zip:2 "$TMP/rgb16.tif" "$OUT/rgb16-deflate-predictor.tif"
tiffcp -B -c lzw:2 -r 5 "$TMP/gray16.tif" "$OUT/gray16-lzw-predictor-be.tif"
tiffcp -c packbits "$TMP/rgba.tif" "$OUT/rgba-packbits.tif"
tiffcp -c lzw "$TMP/graya.tif" "$OUT/graya-lzw.tif"
tiffcp -t -w 32 -l 16 -c packbits "$SRC/bw-uncompressed.tiff" "$OUT/bw-tiles-packbits.tif"
# Associated alpha, which ImageMagick writes premultiplied: RGBA at 8 and 16 bits, grey at 8 (the reference
# reader drops the alpha of 16-bit grey).
convert "$TMP/rgba.tif" -define tiff:alpha=associated -compress none "$TMP/rgba-assoc.tif"
tiffcp -c lzw "$TMP/rgba-assoc.tif" "$OUT/rgba-assoc-lzw.tif"
convert "$TMP/rgb16.tif" -depth 16 \( +clone -colorspace gray -fx 'i/w' \) -alpha off -compose copy_opacity \
        -composite -define tiff:alpha=associated -compress none "$TMP/rgba16-assoc.tif"
tiffcp -c zip "$TMP/rgba16-assoc.tif" "$OUT/rgba16-assoc-deflate.tif"
convert "$TMP/graya.tif" -define tiff:alpha=associated -compress none "$TMP/graya-assoc.tif"
tiffcp -c packbits "$TMP/graya-assoc.tif" "$OUT/graya-assoc-packbits.tif"
# FillOrder 2: every byte of the strip data stored with its bits reversed.
tiffcp -f lsb2msb -c lzw:2 "$TMP/rgb.tif" "$OUT/rgb-lzw-lsb2msb.tif"
tiffcp -f lsb2msb -c none "$SRC/bw-uncompressed.tiff" "$OUT/bw-lsb2msb.tif"
# Old tile layouts: the tiles of a tiled file listed under StripOffsets and StripByteCounts (the
# directory re-sorted), which the reference reader still draws as tiles and this decoder refuses; one
# of them a single PackBits tile that overhangs the image, as many pieces as the strips it should be
# (64 x 45 pixels fill 36 whole rows of the 80-pixel tile, so its runs stop exactly where a strip would).
tiffcp -t -w 32 -l 16 -c none "$TMP/rgb.tif" "$TMP/tiles.tif"
convert "$TMP/rgb.tif" -crop 64x45+0+0 +repage -compress none "$TMP/rgb64.tif"
tiffcp -t -w 80 -l 48 -c packbits "$TMP/rgb64.tif" "$TMP/one-tile.tif"
python3 - "$TMP/tiles.tif" "$OUT/old-tiles-as-strips.tif" "$TMP/one-tile.tif" "$OUT/old-tile-as-one-strip.tif" <<'PY'
import struct, sys
for source, target in zip(sys.argv[1::2], sys.argv[2::2]):
    d = bytearray(open(source, "rb").read())
    at = struct.unpack("<I", d[4:8])[0]
    n = struct.unpack("<H", d[at:at + 2])[0]
    rename = {324: 273, 325: 279}
    entries = []
    for i in range(n):
        e = d[at + 2 + 12 * i:at + 14 + 12 * i]
        tag = struct.unpack("<H", e[:2])[0]
        entries.append(struct.pack("<H", rename.get(tag, tag)) + bytes(e[2:]))
    entries.sort(key=lambda e: struct.unpack("<H", e[:2])[0])
    for i, e in enumerate(entries):
        d[at + 2 + 12 * i:at + 14 + 12 * i] = e
    open(target, "wb").write(d)
PY
# Two small JPEG previews (baseline and progressive) for the raw-preview tests, made by cjpeg from the
# same crop.
convert "$TMP/rgb.tif" -resize 24x16! ppm:"$TMP/preview.ppm"
cjpeg -quality 85 -outfile "$OUT/preview-baseline.jpg" "$TMP/preview.ppm"
cjpeg -quality 85 -progressive -outfile "$OUT/preview-progressive.jpg" "$TMP/preview.ppm"
