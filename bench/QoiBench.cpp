// QOI decoding and encoding against the reference implementation (qoi.h) on the same pictures: a
// generated photo-like picture (few runs) and a flat graphic (long runs and index hits), with 3 and 4
// channels. Streams and pixels are checked against the reference first. Throughput counts RGBA bytes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include "BenchDecodeRows.h"
#include "BenchRng.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NRuntime.h"
#include "image/NQoi.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Photo(unsigned w, unsigned h, int channels) {
  Bytes px(size_t(w) * h * channels);
  BenchRng rng{0x9E3779B97F4A7C15ULL};
  for (unsigned y = 0; y < h; ++y)
    for (unsigned i = 0; i < w; ++i) {
      unsigned long long x = rng.Next64();
      // A value from -3 to 3 added to all three colours. It makes equal neighbours rare, which
      // keeps runs short.
      int n = static_cast<int>(x % 7) - 3;
      unsigned char* p = &px[(size_t(y) * w + i) * channels];
      p[0] = static_cast<unsigned char>(std::min(255, std::max(0, int(i * 255 / w) + n)));
      p[1] = static_cast<unsigned char>(std::min(255, std::max(0, int(y * 255 / h) + n)));
      p[2] = static_cast<unsigned char>(std::min(255, std::max(0, int((i ^ y) & 255) / 2 + n)));
      // About one pixel in five gets alpha 200, so the RGBA picture also has frequent alpha
      // changes.
      if (channels == 4) p[3] = static_cast<unsigned char>(x % 5 == 0 ? 200 : 255);
    }
  return px;
}

Bytes Graphic(unsigned w, unsigned h, int channels) {
  static const unsigned char kColours[6][4] = {{255, 255, 255, 255}, {30, 30, 30, 255}, {200, 40, 40, 255},
                                               {40, 160, 60, 255},   {20, 90, 200, 128}, {250, 200, 0, 0}};
  Bytes px(size_t(w) * h * channels);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned i = 0; i < w; ++i) {
      // Blocks of 37 by 23 pixels, with scattered pixels bumped to the next colour to break the
      // runs. At i = 40, y = 25 the sum is 1 + 3 + 0, as 1625 % 97 is 73, so entry 4 is used.
      int c = ((i / 37) + (y / 23) * 3 + ((i * i + y) % 97 == 0)) % 6;
      // Copies only the first channels bytes, so the RGB picture drops the table's alpha.
      memcpy(&px[(size_t(y) * w + i) * channels], kColours[c], channels);
    }
  return px;
}

}  // namespace

int main(int argc, char** argv) {
  BenchKeepHeapWarm();
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  unsigned w = o.smoke ? 64 : 1600, h = o.smoke ? 48 : 1200;
  struct Input {
    const char* name;
    Bytes px;
    int channels;
  };
  const Input inputs[] = {{"photo RGB", Photo(w, h, 3), 3},
                          {"photo RGBA", Photo(w, h, 4), 4},
                          {"graphic RGB", Graphic(w, h, 3), 3},
                          {"graphic RGBA", Graphic(w, h, 4), 4}};
  int failures = 0;
  PrintHeader("QOI vs the reference qoi.h");
  for (const Input& in : inputs) {
    qoi_desc desc = {w, h, static_cast<unsigned char>(in.channels), QOI_SRGB};
    int refLen = 0;
    void* ref = qoi_encode(in.px.data(), &desc, &refLen);
    NByteArray mine = QoiEncode(in.px.data(), w, h, static_cast<u8>(in.channels), 0);
    QoiHeader hd;
    NByteArray dec = QoiDecode(static_cast<const u8*>(ref), refLen, &hd);
    qoi_desc d2;
    // The 4 asks for RGBA whatever the stream holds, matching the w * h * 4 bytes expected from
    // QoiDecode, so RGB inputs can be compared as well.
    void* refDec = qoi_decode(ref, refLen, &d2, 4);
    // The size test comes before memcmp, so the comparison stays inside both buffers.
    bool ok = ref && refDec && BytesSize(&mine) > 0 && BytesSize(&dec) == size_t(w) * h * 4 &&
              memcmp(BytesData(&dec), refDec, BytesSize(&dec)) == 0;
    // Our stream decodes to the same pixels through the reference.
    void* back = ok ? qoi_decode(BytesData(&mine), static_cast<int>(BytesSize(&mine)), &d2, 4) : nullptr;
    // The two encoders need not produce identical streams; what counts is that ours decodes to the
    // same pixels. If an earlier check failed, back is null and free accepts that.
    ok = ok && back && memcmp(back, refDec, size_t(w) * h * 4) == 0;
    free(back);
    // Four bytes per pixel even for RGB input: 1600 x 1200 counts as 7,680,000.
    double bytes = double(w) * h * 4;
    std::string dn = std::string(in.name) + " decode", en = std::string(in.name) + " encode";
    failures += BenchCheckedRow(
        o, dn.c_str(), ok, bytes,
        [&] {
          QoiHeader x;
          // Both sides decode the reference stream, and each releases its output within the timed
          // call, so allocation weighs on both.
          NByteArray a = QoiDecode(static_cast<const u8*>(ref), refLen, &x);
          BytesRelease(&a);
        },
        [&] {
          qoi_desc x;
          free(qoi_decode(ref, refLen, &x, 4));
        });
    // Encoding is timed only once the streams and pixels have passed the checks above.
    if (ok)
      BenchCheckedRow(
          o, en.c_str(), ok, bytes,
          [&] {
            NByteArray a = QoiEncode(in.px.data(), w, h, static_cast<u8>(in.channels), 0);
            BytesRelease(&a);
          },
          [&] {
            int n = 0;
            free(qoi_encode(in.px.data(), &desc, &n));
          });
    // The timed lambdas read ref by reference, so it can be freed only after both rows are done.
    // Buffers from qoi.h go to free, ours to BytesRelease.
    free(ref);
    free(refDec);
    BytesRelease(&mine);
    BytesRelease(&dec);
  }
  return failures ? 1 : 0;
}
