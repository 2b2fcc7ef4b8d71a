#!/usr/bin/env bash
# Installs what the builds and tests need on a fresh Debian 12 machine. Safe to run again: it only calls
# apt when a package is missing.
#   setup.sh            everything: the four build trees, their tests, peers and corpora
#   setup.sh --program  only what building ZPTidy.exe and running it under Wine needs (scripts/run.sh)
set -euo pipefail
# The program: the cross compiler, the build tools, GoogleTest's sources (the Windows tree configures its
# tests even when only the program is built), Wine and a virtual display.
PROGRAM_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix googletest wine wine64 xvfb xauth)
PACKAGES=(cmake ninja-build g++ g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth
          libgtest-dev libgmock-dev googletest libbenchmark-dev clang-14 libclang-rt-14-dev
          zlib1g-dev libssl-dev nodejs python3 microsocks dante-server)
PACKAGES+=( librsvg2-tests )   # SVG rasteriser: crash fixtures, SVG 1.1 path and shape tests, symbolic icons
PACKAGES+=( librsvg2-bin librsvg2-dev pkg-config fonts-noto-color-emoji python3-fonttools )   # SVG and colour glyphs: reference renderer (scripts/make-svg-references.py) and benchmark peer, bitmap colour font, colour font builder (scripts/make-color-fonts.py)
PACKAGES+=( libnghttp2-dev python3-h2 python3-hyperframe python3-hpack )   # HTTP/2: header-compression fuzz and benchmark peer, hostile test servers
PACKAGES+=( nghttp2-server nghttp2-client )   # HTTP/2 wire tests (nghttpd) and benchmark reference (h2load)
PACKAGES+=( fonts-dejavu-core libfreetype-dev golang-golang-x-image-dev )   # fonts: corpora (DejaVu, x/image test fonts) and the rasteriser peer
PACKAGES+=( fonts-noto-color-emoji )   # glyph cache: bitmap colour emoji (CBDT) corpus
PACKAGES+=( libdeflate-dev libisal-dev rapidjson-dev libsimdjson-dev libicu-dev )   # benchmark peers (data path)
PACKAGES+=( libpng-dev liblcms2-dev libqoi-dev libsixel-examples golang-1.19-src gdk-pixbuf-tests golang-golang-x-image-dev icc-profiles-free colord-data )   # images: reference decoders and corpora
PACKAGES+=( valgrind python3-cryptography-vectors )   # cryptography: constant-time checks, test vectors
PACKAGES+=(brotli zstd libbrotli-dev libzstd-dev xserver-common)   # Brotli and Zstandard decoders: corpus tools and peers; xserver-common for its changelog, the sweep test's text
PACKAGES+=( libdav1d-dev libaom-dev dav1d aom-tools )   # AV1 decoder: benchmark peers; corpus regeneration and its aomdec cross-check (scripts/make-av1-corpus.py)
PACKAGES+=( mate-backgrounds kicad-doc-en )   # AV1 decoding benchmark: real photographs and application screenshots, encoded at set-up (scripts/make-av1-bench-inputs.sh)
PACKAGES+=( libtiff-dev libtiff-tools libgif-dev libstb-dev imagemagick )   # TIFF, GIF and PSD: reference decoders and corpus tools
PACKAGES+=( libavif-bin )   # AVIF: corpus regeneration and reference (scripts/make-avif-corpus.py)
PACKAGES+=( nginx tinyproxy libhttp-parser-dev librust-url-dev librust-idna-dev )   # HTTP client: servers, parser peer, URL/IDNA corpora
PACKAGES+=( python3 fdupes rdfind )   # storage analysis: duplicate-finder reference, differential peer and benchmark peer
PACKAGES+=( openssl gnutls-bin tinyproxy faketime python3-cryptography )   # TLS client: interop peers started by the tests (faketime: a stale OCSP response; python3-cryptography: the anchor certificates)
PACKAGES+=( libwebp-dev webp )   # WebP decoder: reference decoder for tests and benchmarks; corpus tools (scripts/make-webp-corpus.sh)
PACKAGES+=( libjpeg-turbo-progs libjpeg62-turbo-dev )   # JPEG: reference library for tests and benchmark, cjpeg for scripts/make-jpeg-corpus.sh
[ "${1:-}" = --program ] && PACKAGES=("${PROGRAM_PACKAGES[@]}")
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
