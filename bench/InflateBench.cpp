// bench-option: link:zlib
// bench-option: link:deflate
// bench-option: link:isal
// The inflater against libdeflate (the fastest one-shot inflater in Debian), with ISA-L and zlib rows.
// Inputs: text (C headers of the system), binaries (programs of the system), already-compressed data,
// image-like pixel rows (runs of 3- and 4-byte pixels: matches at distances 2-7), repetitive data (long
// runs of short patterns: matches of the longest length at distances 1-128, overlapping themselves) and
// the RGB pixels of a camera photo (mostly literals), each compressed by zlib at levels 1, 6 and 9,
// 16 MiB and 16 KiB. Every row runs at each processor level (the best here and AVX2 alone). Throughput counts decompressed
// bytes. Like for like, each call of either side makes a fresh output: the peers decode into a block of
// the exact size allocated for the call (which they are told; ours is not, except by a gzip member's
// size field), ours allocates and grows its own, as callers use it. Large blocks stay in the C heap (not
// mapped afresh per call), as in a long-running process.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BenchCpuLevels.h"
#include "BenchInputs.h"
#include "BenchRng.h"
#include "BenchTimer.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NGunzip.h"
#include "NClasses/NInflate.h"
#include "NClasses/NRuntime.h"
#include "NClasses/NZlibInflate.h"
#include "image/NImageDecode.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Archives and installers: zlib output of other data (4 KiB pieces) among stretches of plain text, so
// that the stream is Huffman-coded with mostly literals rather than stored (which would time memcpy).
Bytes MakeCompressed(const Bytes& text, size_t n) {
  Bytes packed(compressBound(static_cast<uLong>(text.size())));
  uLongf len = static_cast<uLongf>(packed.size());
  compress2(packed.data(), &len, text.data(), static_cast<uLong>(text.size()), 9);
  packed.resize(len);
  Bytes out;
  out.reserve(n + 8192);
  for (size_t i = 0, j = 0; out.size() < n; i += 4096, j += 512) {
    out.insert(out.end(), packed.begin() + static_cast<long>(i % (packed.size() - 4096)),
               packed.begin() + static_cast<long>(i % (packed.size() - 4096) + 4096));
    out.insert(out.end(), text.begin() + static_cast<long>(j % (text.size() - 512)),
               text.begin() + static_cast<long>(j % (text.size() - 512) + 512));
  }
  out.resize(n);
  return out;
}

// Pixel rows like screenshots and icons: flat runs of one colour (3-byte RGB or 4-byte RGBA pixels),
// gradients and some noise, so that matches sit at distances 2-7 and one row up.
Bytes MakeImageLike(size_t n) {
  BenchRng r;
  Bytes out;
  out.reserve(n + 64);
  const size_t row = 3 * 1024;
  while (out.size() < n) {
    unsigned v = r.Next();
    unsigned pixel = (v >> 20) % 3 == 0 ? 4 : 3;
    unsigned run = 2 + (v % 40);
    unsigned char px[4] = {static_cast<unsigned char>(r.Next()), static_cast<unsigned char>(r.Next()),
                           static_cast<unsigned char>(r.Next()), 255};
    if ((v >> 8) % 4 == 0 && out.size() >= row) {
      // Copy from the row above, slightly changed: a gradient.
      size_t from = out.size() - row;
      for (unsigned k = 0; k < run * pixel && out.size() < n; ++k)
        out.push_back(static_cast<unsigned char>(out[from + k] + ((k % pixel) == 0)));
      continue;
    }
    for (unsigned k = 0; k < run; ++k) out.insert(out.end(), px, px + pixel);
  }
  out.resize(n);
  return out;
}

// Logs, sparse tables, padded records: runs of a short pattern (1-128 bytes) a hundred to a few thousand
// bytes long, each pattern a small change of the one before, so nearly all output comes from matches of
// the longest length whose distance is the pattern's period.
Bytes MakeRepetitive(size_t n) {
  BenchRng r;
  Bytes out;
  out.reserve(n + 8192);
  unsigned char pattern[128];
  for (unsigned char& b : pattern) b = static_cast<unsigned char>(r.Next());
  while (out.size() < n) {
    unsigned v = r.Next();
    unsigned period = 1 + v % 128;
    unsigned run = 128 + (v >> 6) % 1024;
    pattern[(v >> 16) % 128] = static_cast<unsigned char>(r.Next());
    for (unsigned k = 0; k < run; ++k) out.push_back(pattern[k % period]);
  }
  out.resize(n);
  return out;
}

// The RGB pixels of a camera photo, decoded by our own front end (alpha dropped), repeated up to n bytes;
// empty when the picture is missing.
Bytes LoadPhotoRgb(size_t n) {
  Bytes file = BenchReadFile("/usr/libexec/installed-tests/gdk-pixbuf/issue70.jpg");
  NByteArray rgba;
  BytesInit(&rgba);
  i32 w = 0, h = 0;
  Bytes out;
  if (!file.empty() && DecodeImageBytes(file.data(), static_cast<i32>(file.size()), nullptr, &w, &h, &rgba, nullptr)) {
    const u8* px = BytesData(&rgba);
    const size_t pixels = BytesSize(&rgba) / 4;
    out.reserve(n + 3);
    for (size_t i = 0; out.size() < n && pixels; i = (i + 1) % pixels) out.insert(out.end(), px + 4 * i, px + 4 * i + 3);
    out.resize(n);
  }
  BytesRelease(&rgba);
  return out;
}

enum Wrapper { kRaw, kZlib, kGzip };

Bytes Deflate(const Bytes& data, Wrapper w, int level) {
  z_stream z = {};
  deflateInit2(&z, level, Z_DEFLATED, w == kRaw ? -15 : w == kZlib ? 15 : 31, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

NByteArray Ours(const Bytes& c, Wrapper w) {
  const i32 n = static_cast<i32>(c.size());
  return w == kRaw ? InflateRaw(c.data(), n, 0) : w == kZlib ? ZlibInflate(c.data(), n, 0) : Gunzip(c.data(), n, 0);
}

libdeflate_decompressor* g_libdeflate;

bool Libdeflate(const Bytes& c, Wrapper w, u8* out, size_t n) {
  libdeflate_result r =
      w == kRaw    ? libdeflate_deflate_decompress(g_libdeflate, c.data(), c.size(), out, n, nullptr)
      : w == kZlib ? libdeflate_zlib_decompress(g_libdeflate, c.data(), c.size(), out, n, nullptr)
                   : libdeflate_gzip_decompress(g_libdeflate, c.data(), c.size(), out, n, nullptr);
  return r == LIBDEFLATE_SUCCESS;
}

inflate_state g_isal;

bool Isal(const Bytes& c, Wrapper w, u8* out, size_t n) {
  isal_inflate_init(&g_isal);
  g_isal.next_in = const_cast<unsigned char*>(c.data());
  g_isal.avail_in = static_cast<uint32_t>(c.size());
  g_isal.next_out = out;
  g_isal.avail_out = static_cast<uint32_t>(n);
  g_isal.crc_flag = w == kRaw ? ISAL_DEFLATE : w == kZlib ? ISAL_ZLIB : ISAL_GZIP;
  return isal_inflate_stateless(&g_isal) == ISAL_DECOMP_OK && g_isal.avail_out == 0;
}

bool Zlib(const Bytes& c, Wrapper w, u8* out, size_t n) {
  z_stream z = {};
  inflateInit2(&z, w == kRaw ? -15 : w == kZlib ? 15 : 31);
  z.next_in = const_cast<Bytef*>(c.data());
  z.avail_in = static_cast<uInt>(c.size());
  z.next_out = out;
  z.avail_out = static_cast<uInt>(n);
  int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

enum PeerKind { kLibdeflate, kIsal, kZlibPeer };
const char* const kPeerNames[] = {"libdeflate", "ISA-L", "zlib"};
const char* const kWrapperNames[] = {"raw", "zlib", "gzip"};

int g_failures;

void LevelRow(const BenchOptions& o, const char* row, const char* cpu, const Bytes& c, const Bytes& data, Wrapper w,
              PeerKind peer);

void Row(const BenchOptions& o, const char* input, const Bytes& data, Wrapper w, int level, PeerKind peer,
         const char* size) {
  if (data.empty()) return;
  char name[160];
  Bytes c = Deflate(data, w, level);
  const double share = 100.0 * static_cast<double>(c.size()) / static_cast<double>(data.size());
  snprintf(name, sizeof(name), "%s %s L%d %s (%.*f%%) vs %s", input, kWrapperNames[w], level, size, share < 2 ? 1 : 0,
           share, kPeerNames[peer]);
  if (!BenchWanted(o, name)) return;
  BenchForEachCpuLevel([&](const BenchCpuLevel& cpu) { LevelRow(o, name, cpu.name, c, data, w, peer); });
}

void LevelRow(const BenchOptions& o, const char* row, const char* cpu, const Bytes& c, const Bytes& data, Wrapper w,
              PeerKind peer) {
  char name[192];
  snprintf(name, sizeof(name), "%s [%s]", row, cpu);
  auto run = [&](u8* out, size_t n) {
    return peer == kLibdeflate ? Libdeflate(c, w, out, n) : peer == kIsal ? Isal(c, w, out, n) : Zlib(c, w, out, n);
  };
  NByteArray check = Ours(c, w);
  Bytes peerOut(data.size());
  bool peerOk = run(peerOut.data(), peerOut.size());
  if (BytesSize(&check) != data.size() || memcmp(BytesData(&check), data.data(), data.size()) != 0 || !peerOk ||
      peerOut != data) {
    fprintf(stderr, "%s: decoded bytes differ\n", name);
    ++g_failures;
  }
  BytesRelease(&check);
  PrintRow(name, BenchCompare(o, static_cast<double>(data.size()),
                              [&] {
                                NByteArray out = Ours(c, w);
                                BytesRelease(&out);
                              },
                              [&] {
                                u8* fresh = static_cast<u8*>(malloc(data.size()));
                                run(fresh, data.size());
                                free(fresh);
                              }));
}

}  // namespace

int main(int argc, char** argv) {
  BenchKeepHeapWarm();
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  g_libdeflate = libdeflate_alloc_decompressor();
  const size_t big = o.smoke ? 48 * 1024 : 16u << 20;
  const size_t small = 16 * 1024;
  Bytes text = BenchBytes(BenchReadFolder("/usr/include", ".h", big));
  struct Input {
    const char* name;
    Bytes data;
  };
  const Input inputs[] = {{"text", text},
                          {"binary", BenchBytes(BenchReadFolder("/usr/bin", "", big))},
                          {"compressed", MakeCompressed(text, big)},
                          {"image-like", MakeImageLike(big)},
                          {"repetitive", MakeRepetitive(big)},
                          {"RGB photo", LoadPhotoRgb(big)}};

  PrintHeader("inflate, 16 MiB inputs", "MB/s");
  for (const Input& in : inputs)
    for (int level : {1, 6, 9}) Row(o, in.name, in.data, kRaw, level, kLibdeflate, "16M");
  for (const Input& in : inputs) Row(o, in.name, in.data, kZlib, 6, kLibdeflate, "16M");
  for (const Input& in : inputs) Row(o, in.name, in.data, kGzip, 6, kLibdeflate, "16M");
  Row(o, "image-like", inputs[3].data, kRaw, 6, kZlibPeer, "16M");
  Row(o, "text", inputs[0].data, kRaw, 6, kIsal, "16M");
  Row(o, "image-like", inputs[3].data, kRaw, 6, kIsal, "16M");

  PrintHeader("inflate, 16 KiB inputs", "MB/s");
  for (const Input& in : inputs) {
    if (in.data.size() < small) continue;
    Bytes part(in.data.begin(), in.data.begin() + static_cast<long>(small));
    Row(o, in.name, part, kRaw, 6, kLibdeflate, "16K");
    Row(o, in.name, part, kZlib, 6, kLibdeflate, "16K");
  }
  libdeflate_free_decompressor(g_libdeflate);
  return g_failures ? 1 : 0;
}
