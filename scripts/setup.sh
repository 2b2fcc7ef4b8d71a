#!/usr/bin/env bash
# Installs what the builds and tests need on a fresh Debian 12 machine. Safe to run again: it only calls
# apt when a package is missing.
set -euo pipefail
PACKAGES=(cmake ninja-build g++ g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth
          libgtest-dev libgmock-dev googletest libbenchmark-dev clang-14 libclang-rt-14-dev
          zlib1g-dev libssl-dev nodejs python3 microsocks dante-server)
PACKAGES+=(brotli zstd libbrotli-dev libzstd-dev)   # Brotli and Zstandard decoders: corpus tools and peers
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
