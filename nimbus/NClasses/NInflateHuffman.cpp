#include "NInflateHuffman.h"

#include <string.h>

namespace {

// Four symbol ranges are counted and placed side by side, each with its own counters: with one set, a
// run of equal lengths (common: most literals share two or three lengths) would chain every step
// through the same counter in memory. Range k is [count * k / 4, count * (k + 1) / 4).
constexpr i32 kLanes = 4;

}  // namespace

bool InflateBuildCanonical(const u16* lengths, i32 count, NInflateHuffman* table) {
  if (!lengths || !table || count < 1 || count > kInflateMaxSymbols) return false;
  u32 any = 0;
  for (i32 i = 0; i < count; ++i) any |= lengths[i];
  if (any > 15) return false;

  i32 from[kLanes + 1];
  for (i32 k = 0; k <= kLanes; ++k) from[k] = count * k / kLanes;
  const i32 shortest = from[1] - from[0];  // the ranges differ by at most one symbol
  u16 lane[kLanes][16] = {};
  for (i32 i = 0; i < shortest; ++i)
    for (i32 k = 0; k < kLanes; ++k) ++lane[k][lengths[from[k] + i]];
  for (i32 k = 0; k < kLanes; ++k)
    if (from[k] + shortest < from[k + 1]) ++lane[k][lengths[from[k + 1] - 1]];

  for (int len = 0; len < 16; ++len)
    table->counts[len] = static_cast<u16>(lane[0][len] + lane[1][len] + lane[2][len] + lane[3][len]);

  u32 code = 0;
  u16 offset = 0;
  table->longest = 0;
  table->firstCodes[0] = 0;
  table->offsets[0] = 0;
  for (int len = 1; len <= 15; ++len) {
    code = (code + (len > 1 ? table->counts[len - 1] : 0)) << (len > 1 ? 1 : 0);
    table->firstCodes[len] = code;
    table->offsets[len] = offset;
    offset = static_cast<u16>(offset + table->counts[len]);
    // Every code of this length must fit in len bits.
    if (code + table->counts[len] > (1u << len)) return false;
    if (table->counts[len]) table->longest = static_cast<u8>(len);
  }
  table->counts[0] = 0;

  // Each range starts, for each length, after the lower ranges' symbols of that length. Symbols without
  // a code are placed too, after all the others, which spares a test per symbol.
  u16 next[kLanes][16];
  for (int len = 0; len < 16; ++len) {
    u16 at = len ? table->offsets[len] : offset;
    for (i32 k = 0; k < kLanes; ++k) {
      next[k][len] = at;
      at = static_cast<u16>(at + lane[k][len]);
    }
  }
  for (i32 i = 0; i < shortest; ++i)
    for (i32 k = 0; k < kLanes; ++k) {
      const i32 sym = from[k] + i;
      table->sorted[next[k][lengths[sym]]++] = static_cast<u16>(sym);
    }
  for (i32 k = 0; k < kLanes; ++k)
    if (from[k] + shortest < from[k + 1]) {
      const i32 sym = from[k + 1] - 1;
      table->sorted[next[k][lengths[sym]]++] = static_cast<u16>(sym);
    }
  return true;
}

bool InflateBuildHuffman(const u16* lengths, i32 count, NInflateHuffman* table) {
  if (!InflateBuildCanonical(lengths, count, table)) return false;
  memset(table->fastLengths, 0, sizeof(table->fastLengths));
  memset(table->fastSymbols, 0, sizeof(table->fastSymbols));
  for (int len = 1; len <= kInflateFastBits; ++len) {
    for (u32 i = 0; i < table->counts[len]; ++i) {
      u32 c = table->firstCodes[len] + i;
      u32 first = c << (kInflateFastBits - len);
      u32 span = 1u << (kInflateFastBits - len);
      u16 sym = table->sorted[table->offsets[len] + i];
      for (u32 j = 0; j < span; ++j) {
        table->fastLengths[first + j] = static_cast<u8>(len);
        table->fastSymbols[first + j] = sym;
      }
    }
  }
  return true;
}
