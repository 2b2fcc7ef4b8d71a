#!/usr/bin/env bash
# Makes the real inputs of the AV1 decoding benchmark (bench/Av1DecodeBench.cpp calls it at set-up): Debian's
# photographs (mate-backgrounds) and application screenshots (kicad-doc-en), cropped or at full size, encoded
# as a user's tools encode a still: `aomenc` and `avifenc` with their default tools and speed, at the quality
# given, 8-bit 4:2:0 or 10-bit 4:4:4. aomenc's defaults (its good-quality mode) turn CDEF and loop
# restoration on, as in the stills users meet; avifenc's defaults (all-intra) leave CDEF off. Encoding at
# the default speed takes about a minute per picture, so the streams are kept in OUT_DIR and only missing
# ones are made (four encoders at once).
#
# Usage: make-av1-bench-inputs.sh OUT_DIR
# Writes OUT_DIR/<name>.obu (aomenc: a low-overhead OBU stream) and OUT_DIR/<name>.avif (avifenc).
set -euo pipefail
out=${1:?usage: make-av1-bench-inputs.sh OUT_DIR}
mkdir -p "$out"

photos=/usr/share/backgrounds/mate/nature
shots=/usr/share/doc/kicad/help/en/images

# name | source | crop (WxH+X+Y, or - for the whole picture) | encoder | bit depth | chroma | quality
inputs="
photo-ladybird-1988x1362-420-8-q25-aomenc|$photos/LadyBird.jpg|1988x1362+300+120|aomenc|8|420|25
photo-ladybird-1988x1362-420-8-q40-aomenc|$photos/LadyBird.jpg|1988x1362+300+120|aomenc|8|420|40
photo-wood-1560x1906-444-10-q25-aomenc|$photos/Wood.jpg|1560x1906+500+0|aomenc|10|444|25
photo-wood-1560x1906-444-10-q40-aomenc|$photos/Wood.jpg|1560x1906+500+0|aomenc|10|444|40
screen-pcbnew-1389x749-420-8-q25-aomenc|$shots/pcbnew_user_interface.png|-|aomenc|8|420|25
screen-cvpcb-1504x790-444-10-q40-aomenc|$shots/en/cvpcb_main_window.png|-|aomenc|10|444|40
photo-wood-1560x1906-420-8-q25-avifenc|$photos/Wood.jpg|1560x1906+500+0|avifenc|8|420|25
photo-ladybird-1988x1362-444-10-q40-avifenc|$photos/LadyBird.jpg|1988x1362+300+120|avifenc|10|444|40
screen-cvpcb-1504x790-420-8-q25-avifenc|$shots/en/cvpcb_main_window.png|-|avifenc|8|420|25
"

# One input: the picture as y4m (aomenc) or PNG (avifenc) in a scratch folder, then the encoder.
make_one() {
  IFS='|' read -r name src crop encoder depth chroma q <<<"$1"
  local ext=obu
  [ "$encoder" = avifenc ] && ext=avif
  [ -s "$out/$name.$ext" ] && return 0
  [ -r "$src" ] || { echo "make-av1-bench-inputs: $src is missing (scripts/setup.sh installs it)" >&2; return 1; }
  local tmp
  tmp=$(mktemp -d)
  local cropArgs=()
  [ "$crop" != - ] && cropArgs=(-crop "$crop" +repage)
  if [ "$encoder" = avifenc ]; then
    convert "$src" "${cropArgs[@]}" -alpha off "$tmp/in.png"
    avifenc --jobs 1 --depth "$depth" --yuv "$chroma" --min "$q" --max "$q" "$tmp/in.png" "$tmp/out.avif" >/dev/null
    mv "$tmp/out.avif" "$out/$name.$ext"
  else
    local size
    size=$(convert "$src" "${cropArgs[@]}" -format '%w %h' info:)
    # Planar samples of the picture in full-range BT.709 YCbCr: 8-bit 4:2:0 through the YUV writer,
    # 16-bit 4:4:4 planes cut to 10 bits here.
    if [ "$depth" = 8 ]; then
      convert "$src" "${cropArgs[@]}" -alpha off -colorspace Rec709YCbCr -sampling-factor 4:2:0 -depth 8 yuv:"$tmp/in.raw"
    else
      convert "$src" "${cropArgs[@]}" -alpha off -colorspace Rec709YCbCr -separate -depth 16 -endian LSB gray:"$tmp/in.raw"
    fi
    python3 - "$tmp/in.raw" "$tmp/in.y4m" $size "$depth" <<'EOF'
import array, sys
raw, y4m, w, h, depth = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
data = open(raw, "rb").read()
tag = b"420jpeg"
if depth > 8:
    a = array.array("H")
    a.frombytes(data)
    a = array.array("H", [(v + 32) >> 6 if v < 65504 else 1023 for v in a])
    data = a.tobytes()
    tag = b"444p10"
with open(y4m, "wb") as f:
    f.write(b"YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C%s\nFRAME\n" % (w, h, tag) + data)
EOF
    local profile=0
    [ "$chroma" = 444 ] && profile=1
    aomenc --quiet --obu --limit=1 --end-usage=q --cq-level="$q" --threads=1 --profile=$profile \
      --bit-depth="$depth" --input-bit-depth="$depth" -o "$tmp/out.obu" "$tmp/in.y4m" 2>/dev/null
    mv "$tmp/out.obu" "$out/$name.$ext"
  fi
  rm -rf "$tmp"
}
export -f make_one
export out

printf '%s\n' $inputs | grep . | xargs -P 4 -I{} bash -c 'make_one "$1"' _ {}
