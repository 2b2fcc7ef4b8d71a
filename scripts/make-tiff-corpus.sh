#!/bin/sh
# Rebuilds tests/image/data/tiff from the Go image test data (golang-golang-x-image-dev) with tiffcp and
# ImageMagick: every compression, the predictor at 8 and 16 bits, both byte orders, strips of odd heights,
# tiles that overhang the image, 1-bit tiles, and alpha. Run from the repository root.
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
# Two small JPEG previews (baseline and progressive) for the raw-preview tests, made by cjpeg from the
# same crop.
convert "$TMP/rgb.tif" -resize 24x16! ppm:"$TMP/preview.ppm"
cjpeg -quality 85 -outfile "$OUT/preview-baseline.jpg" "$TMP/preview.ppm"
cjpeg -quality 85 -progressive -outfile "$OUT/preview-progressive.jpg" "$TMP/preview.ppm"
