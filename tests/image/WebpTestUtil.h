// Shared by the WebP tests: the corpora (the project's own in tests/image/data/webp, made by
// scripts/make-webp-corpus.sh, and Go's x/image test data), decoding through the front end, and a
// small RIFF writer for files built in memory.
#pragma once
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "image/ImageTestUtil.h"
#include "image/NImageDecode.h"

// Beside this source (through Wine's Z: drive in the Windows build).
inline std::string WebpCorpusDir() {
  std::string here = __FILE__;
  return CorpusPath(here.substr(0, here.find_last_of("/\\")) + "/data/webp");
}
inline std::string GoWebpDir() { return CorpusPath("/usr/share/gocode/src/golang.org/x/image/testdata"); }

struct WebpCorpusFile {
  std::string name;  // as listed in the manifest: "go/<file>" for Go's data
  std::string path;
};

inline std::vector<WebpCorpusFile> WebpCorpus() {
  std::vector<WebpCorpusFile> out;
  for (const std::string& n : CorpusFiles(WebpCorpusDir(), ".webp")) out.push_back({n, JoinPath(WebpCorpusDir(), n)});
  for (const std::string& n : CorpusFiles(GoWebpDir(), ".webp")) out.push_back({"go/" + n, JoinPath(GoWebpDir(), n)});
  return out;
}

struct WebpDecoded {
  bool ok = false;
  int32_t width = 0, height = 0;
  ImageBytes rgba;
};

inline WebpDecoded DecodeWebpBytes(const ImageBytes& file) {
  WebpDecoded r;
  NByteArray out;
  BytesInit(&out);
  r.ok = DecodeImageBytes(file.data(), static_cast<i32>(file.size()), nullptr, &r.width, &r.height, &out, nullptr);
  if (r.ok) r.rgba = ToVector(out);
  BytesRelease(&out);
  return r;
}

inline uint64_t Fnv1a64(const ImageBytes& b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

inline void PutLe32(ImageBytes* v, uint32_t x) {
  for (int s = 0; s < 32; s += 8) v->push_back(static_cast<uint8_t>(x >> s));
}

inline void PutLe24(ImageBytes* v, uint32_t x) {
  for (int s = 0; s < 24; s += 8) v->push_back(static_cast<uint8_t>(x >> s));
}

// One chunk: FourCC, size, payload and the pad byte of an odd size.
inline ImageBytes RiffChunkBytes(const char* fourcc, const ImageBytes& payload) {
  ImageBytes c(fourcc, fourcc + 4);
  PutLe32(&c, static_cast<uint32_t>(payload.size()));
  c.insert(c.end(), payload.begin(), payload.end());
  if (payload.size() & 1) c.push_back(0);
  return c;
}

inline ImageBytes WebpFileFromChunks(const std::vector<ImageBytes>& chunks) {
  ImageBytes body = {'W', 'E', 'B', 'P'};
  for (const ImageBytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  ImageBytes f = {'R', 'I', 'F', 'F'};
  PutLe32(&f, static_cast<uint32_t>(body.size()));
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// The payload of the first top-level chunk with this FourCC, or empty.
inline ImageBytes WebpChunkPayload(const ImageBytes& file, const char* fourcc) {
  size_t at = 12;
  while (at + 8 <= file.size()) {
    uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | uint32_t(file[at + 7]) << 24;
    if (at + 8 + size > file.size()) break;
    if (memcmp(&file[at], fourcc, 4) == 0) return ImageBytes(file.begin() + at + 8, file.begin() + at + 8 + size);
    at += 8 + size + (size & 1);
  }
  return {};
}

// Bits least significant first, as the lossless bitstream stores them.
struct LsbBitWriter {
  ImageBytes bytes;
  uint64_t bits = 0;
  LsbBitWriter& Put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i, ++bits) {
      if (bits % 8 == 0) bytes.push_back(0);
      if (v >> i & 1) bytes.back() |= static_cast<uint8_t>(1u << (bits % 8));
    }
    return *this;
  }
};

// The image-data part of a lossless picture of one colour: no cache, no meta codes, five simple
// one-symbol codes (so no pixel takes any bits).
inline void PutSolidImageData(LsbBitWriter* w, uint32_t argb, bool mainImage) {
  w->Put(0, 1);                 // no colour cache
  if (mainImage) w->Put(0, 1);  // no meta prefix codes
  const uint32_t symbols[5] = {argb >> 8 & 255, argb >> 16 & 255, argb & 255, argb >> 24, 0};
  for (uint32_t s : symbols) w->Put(1, 1).Put(0, 1).Put(1, 1).Put(s, 8);
}

// A whole VP8L bitstream (a "VP8L" chunk's payload) of w x h pixels of one ARGB colour.
inline ImageBytes SolidVp8l(int w, int h, uint32_t argb) {
  LsbBitWriter b;
  b.Put(0x2F, 8).Put(w - 1, 14).Put(h - 1, 14).Put(1, 1).Put(0, 3);
  b.Put(0, 1);  // no transform
  PutSolidImageData(&b, argb, true);
  return b.bytes;
}
