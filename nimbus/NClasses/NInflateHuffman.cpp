#include "NInflateHuffman.h"

#include <string.h>

bool InflateBuildCanonical(const u16* lengths, i32 count, NInflateHuffman* table) {
  if (!lengths || !table || count < 1 || count > kInflateMaxSymbols) return false;
  memset(table->counts, 0, sizeof(table->counts));
  for (i32 i = 0; i < count; ++i) {
    if (lengths[i] > 15) return false;
    ++table->counts[lengths[i]];
  }
  table->counts[0] = 0;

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

  u16 next[16];
  memcpy(next, table->offsets, sizeof(next));
  for (i32 sym = 0; sym < count; ++sym) {
    u16 len = lengths[sym];
    if (len) table->sorted[next[len]++] = static_cast<u16>(sym);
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
