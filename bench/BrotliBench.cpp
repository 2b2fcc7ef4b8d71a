// bench-option: link:brotlidec link:brotlienc link:zlib
// The Brotli decoder against libbrotlidec on the same streams (text and binary records, qualities 5, 9
// and 11 with a 4 MiB window), one core, interleaved rounds. Both make a new output per call, as a
// one-shot body decode does: libbrotlidec gets a freshly allocated buffer of the exact size, ours
// allocates and grows its own.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <malloc.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "BenchTimer.h"
#include "CodecBenchInputs.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NRuntime.h"
#include "net/NBrotliDecoder.h"

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc accepts: 16 MB outputs stay in the heap
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  const size_t big = o.smoke ? 64 * 1024 : 16u << 20;
  struct Input {
    const char* name;
    std::vector<unsigned char> data;
  };
  std::vector<unsigned char> changelog = CodecBenchRealText();
  if (o.smoke && changelog.size() > big) changelog.resize(big);
  const Input inputs[] = {{"text", CodecBenchText(big)}, {"binary", CodecBenchBinary(big)}, {"changelog", changelog}};
  int failures = 0;
  PrintHeader("Brotli decoding vs brotlidec");
  for (const Input& in : inputs) {
    if (in.data.empty()) {
      fprintf(stderr, "%s: input missing (install xserver-common)\n", in.name);
      ++failures;
      continue;
    }
    for (int quality : {5, 9, 11}) {
      // Quality 11 compresses slowly: a quarter of the input keeps the run short.
      size_t n = quality == 11 ? in.data.size() / 4 : in.data.size();
      std::vector<unsigned char> c(BrotliEncoderMaxCompressedSize(n));
      size_t cn = c.size();
      BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, n, in.data.data(), &cn, c.data());
      c.resize(cn);
      std::vector<unsigned char> peerOut(n);
      size_t peerN = n;
      bool peerOk =
          BrotliDecoderDecompress(c.size(), c.data(), &peerN, peerOut.data()) == BROTLI_DECODER_RESULT_SUCCESS;
      NByteArray check = BrotliDecodeBytes(c.data(), static_cast<i32>(c.size()), 0);
      if (!peerOk || peerN != n || memcmp(peerOut.data(), in.data.data(), n) || BytesSize(&check) != n ||
          memcmp(BytesData(&check), in.data.data(), n)) {
        fprintf(stderr, "%s quality %d: decoded bytes differ\n", in.name, quality);
        ++failures;
      }
      BytesRelease(&check);
      BenchResult r = BenchCompare(
          o, static_cast<double>(n),
          [&] {
            NByteArray out = BrotliDecodeBytes(c.data(), static_cast<i32>(c.size()), 0);
            BytesRelease(&out);
          },
          [&] {
            size_t m = n;
            uint8_t* out = static_cast<uint8_t*>(malloc(n));
            BrotliDecoderDecompress(c.size(), c.data(), &m, out);
            free(out);
          });
      char name[96];
      snprintf(name, sizeof(name), "%s q%d %.1fMB (%.1f%%)", in.name, quality, n / 1e6, 100.0 * c.size() / n);
      PrintRow(name, r);
    }
  }
  return failures ? 1 : 0;
}
