// The AV1 symbol decoder on arbitrary tile bytes. The first bytes drive a script of reads (adapting
// symbols over default CDFs, literals, NS and subexponential values); the rest is the tile. Every result
// must lie in its range, the range must stay normalised, and no read may touch memory past the tile
// (the tile is copied into its own allocation so the address sanitizer sees any overrun).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "image/avif/NAv1CdfContext.h"
#include "image/avif/NAv1SymbolDecoder.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t scriptLen = data[0] % 64u;
  if (scriptLen > size - 1) scriptLen = size - 1;
  const uint8_t* script = data + 1;
  std::vector<uint8_t> tile(data + 1 + scriptLen, data + size);
  static NAv1CdfContext cdfs;
  Av1InitDefaultCdfs(&cdfs, scriptLen ? script[0] : 0);
  NAv1BitReader r;
  Av1BitReaderInit(&r, tile.data(), tile.size());
  Av1InitSymbol(&r, static_cast<int64_t>(tile.size()), scriptLen && (script[0] & 0x80));
  for (int32_t step = 0; step < 2000; step++) {
    uint8_t op = scriptLen ? script[step % scriptLen] : static_cast<uint8_t>(step);
    int32_t ctx = (op >> 3) % 3;
    switch (op & 7) {
      case 0: Check(Av1ReadSymbol(&r, cdfs.YMode[ctx][ctx], 13, true) < 13); break;
      case 1: Check(Av1ReadSymbol(&r, cdfs.PartitionW128[ctx], 8, true) < 8); break;
      case 2: Check(Av1ReadSymbol(&r, cdfs.Skip[ctx], 2, true) < 2); break;
      case 3: Check(Av1ReadSymbol(&r, cdfs.CoeffBase[ctx][0][op % 42], 4, true) < 4); break;
      case 4: Check(Av1ReadLiteral(&r, op >> 4) < (1u << (op >> 4))); break;
      case 5: Check(Av1ReadNsSymbol(&r, op) < (op > 1 ? op : 1u)); break;
      case 6: {
        int32_t v = Av1ReadSubexpWithRef(&r, -96, 32, 4, op - 128);
        Check(v >= -96 && v < 32);
        break;
      }
      default: Check(Av1ReadBool(&r) <= 1); break;
    }
    Check(r.SymbolRange >= 32768u && r.SymbolRange < 65536u);
  }
  Av1ExitSymbol(&r);
  return 0;
}
