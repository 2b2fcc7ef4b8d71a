#!/bin/sh
# Rebuilds tests/image/data/psd with ImageMagick from a crop of the Go image test picture
# (golang-1.19-src): each colour mode and depth, raw and RLE, a large-document (PSB) file, and alpha. Beside
# each document, <name>.rgba holds the same picture as 8-bit RGBA, made by the same conversion of the
# source (ImageMagick cannot read back all of its own documents). Run from the
# repository root.
set -eu
SRC=/usr/share/go-1.19/src/image/testdata/video-001.png
OUT=tests/image/data/psd
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$OUT"
rm -f "$OUT"/*.psd "$OUT"/*.psb "$OUT"/*.rgba
convert "$SRC" -crop 33x21+60+40 +repage "$TMP/src.png"
make() {  # name, then convert options
  name=$1
  shift
  convert "$TMP/src.png" "$@" "$OUT/$name"
  convert "$TMP/src.png" "$@" -colorspace sRGB -alpha on -depth 8 "rgba:$OUT/$name.rgba"
}
make rgb8-raw.psd -type TrueColor -compress none -depth 8
make rgb8-rle.psd -type TrueColor -compress RLE -depth 8
make rgb16-rle.psd -type TrueColor -compress RLE -depth 16
make rgb16-raw.psb -type TrueColor -compress none -depth 16
make rgb8-rle.psb -type TrueColor -compress RLE -depth 8
make rgba8-rle.psd -alpha set -channel A -fx 'i/w' +channel -type TrueColorAlpha -compress RLE -depth 8
make grey8-rle.psd -colorspace Gray -type Grayscale -compress RLE -depth 8
make grey16-raw.psd -colorspace Gray -type Grayscale -compress none -depth 16
make indexed8-rle.psd -colors 40 -type Palette -compress RLE -depth 8
make cmyk8-rle.psd -colorspace CMYK -type ColorSeparation -compress RLE -depth 8
make cmyk8-raw.psb -colorspace CMYK -type ColorSeparation -compress none -depth 8
