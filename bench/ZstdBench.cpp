// bench-option: link:zstd link:zlib
// The Zstandard decoder against libzstd on the same frames (generated text and binary records, the real
// text of a Debian changelog and real programs of the system, levels 3 and 19), one core, interleaved
// rounds. Both make a new output per call, as a one-shot body decode does: libzstd gets a freshly
// allocated buffer of the exact size (and a reused context), ours allocates its own, sized from the
// frame's content size. Large blocks stay in the C heap, as in a long-running process. Every row runs at
// each processor level (the best here and AVX2 alone).
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "BenchCpuLevels.h"
#include "BenchInputs.h"
#include "BenchTimer.h"
#include "CodecBenchInputs.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NRuntime.h"
#include "net/NZstdDecoder.h"

int main(int argc, char** argv) {
  BenchKeepHeapWarm();  // 16 MB outputs stay in the heap
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  std::vector<CodecBenchInput> inputs = CodecBenchInputs(o.smoke);
  inputs.push_back({"programs", BenchBytes(BenchReadFolder("/usr/bin", "", o.smoke ? 64 * 1024 : 16u << 20))});
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  int failures = 0;
  PrintHeader("Zstandard decoding vs libzstd");
  for (const CodecBenchInput& in : inputs) {
    const size_t n = in.data.size();
    if (!CodecBenchInputPresent(in)) {
      ++failures;
      continue;
    }
    for (int level : {3, 19}) {
      char row[96];
      snprintf(row, sizeof(row), "%s %.1fMB -%d", in.name, n / 1e6, level);
      if (!BenchWanted(o, row)) continue;
      std::vector<unsigned char> c(ZSTD_compressBound(n));
      c.resize(ZSTD_compress(c.data(), c.size(), in.data.data(), n, level));
      std::vector<unsigned char> peerOut(n);
      size_t peerN = ZSTD_decompressDCtx(dctx, peerOut.data(), n, c.data(), c.size());
      NByteArray check = ZstdDecodeBytes(c.data(), static_cast<i32>(c.size()), 0);
      if (peerN != n || peerOut != in.data || BytesSize(&check) != n || memcmp(BytesData(&check), in.data.data(), n)) {
        fprintf(stderr, "%s level %d: decoded bytes differ\n", in.name, level);
        ++failures;
      }
      BytesRelease(&check);
      BenchForEachCpuLevel([&](const BenchCpuLevel& cpu) {
        BenchResult r = BenchCompare(
            o, static_cast<double>(n),
            [&] {
              NByteArray out = ZstdDecodeBytes(c.data(), static_cast<i32>(c.size()), 0);
              BytesRelease(&out);
            },
            [&] {
              void* out = malloc(n);
              ZSTD_decompressDCtx(dctx, out, n, c.data(), c.size());
              free(out);
            });
        char name[128];
        snprintf(name, sizeof(name), "%s (%.1f%%) [%s]", row, 100.0 * c.size() / n, cpu.name);
        PrintRow(name, r);
      });
    }
  }
  ZSTD_freeDCtx(dctx);
  return failures ? 1 : 0;
}
