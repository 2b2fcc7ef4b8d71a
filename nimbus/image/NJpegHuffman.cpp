/*
 * Builds Huffman decoding tables from JPEG count and symbol lists, and decodes single symbols by
 * trying one code length after another. JpegHuffTableBuild assigns consecutive codes within each
 * length, then derives two tables indexed by leading bits; JpegHuffDecodeSlow needs only the code
 * range and first index of each length.
 */
#include "NJpegHuffman.h"

void JpegHuffTableBuild(JpegHuffTable* t, i32 id, const u8* counts, u32 countBytes, const u8* symbols, u32 symbolBytes) {
  memset(t, 0, sizeof(*t));
  t->id = id;
  if (!counts || countBytes < 16) return;
  u32 total = 0;
  for (int i = 0; i < 16; ++i) total += counts[i];
  if (total > 256 || symbolBytes < total || (total > 0 && !symbols)) return;
  // A symbol listed twice takes the length of its last listing for both entries.
  u8 lengthOf[256] = {};
  u32 k = 0;
  for (int len = 1; len <= 16; ++len)
    for (u32 c = 0; c < counts[len - 1]; ++c) lengthOf[symbols[k++]] = static_cast<u8>(len);
  u32 code = 0;
  i32 length = 1;
  for (u32 i = 0; i < total; ++i) {
    i32 want = lengthOf[symbols[i]];
    // Stopping here or at the check below leaves valid and entryCount at 0, though earlier entries
    // and code ranges are already filled.
    if (want < length) return;
    while (length < want) {
      code <<= 1;
      ++length;
    }
    // The length has run out of codes: a third 1-bit code would be 2.
    if (code >= (u32(1) << length)) return;
    JpegHuffEntry* e = &t->entries[i];
    e->symbol = symbols[i];
    e->length = static_cast<u8>(length);
    e->code = static_cast<u16>(code);
    // Indices are stored plus one, so 0 can mean that no code has this length.
    if (t->firstIndex[length] == 0) {
      t->firstIndex[length] = static_cast<i32>(i) + 1;
      t->firstCode[length] = e->code;
    }
    t->lastCode[length] = e->code;
    ++code;
  }
  t->entryCount = static_cast<i32>(total);
  t->valid = 1;
  for (i32 i = 0; i < t->entryCount; ++i) {
    const JpegHuffEntry* e = &t->entries[i];
    if (e->length > 8) continue;
    // A code fills every index that starts with it: 101 has shift 5 and fills 160 to 191.
    u32 shift = 8 - e->length, first = u32(e->code) << shift;
    for (u32 s = 0; s < (u32(1) << shift); ++s) {
      t->lookLength[first + s] = e->length;
      t->lookSymbol[first + s] = e->symbol;
    }
  }
  for (i32 i = 0; i < t->entryCount; ++i) {
    const JpegHuffEntry* e = &t->entries[i];
    if (e->length > kJpegFastBits) continue;
    u32 shift = kJpegFastBits - e->length, first = u32(e->code) << shift;
    u32 magnitude = e->symbol & 15u;
    for (u32 rest = 0; rest < (u32(1) << shift); ++rest) {
      u32 entry = e->symbol | u32(e->length) << 8;
      // When the code and its value bits both fit, the entry also holds their joint length from
      // bit 12 and the extended value from bit 16; otherwise those bits stay 0.
      if (e->length + magnitude <= kJpegFastBits) {
        u32 bits = magnitude ? rest >> (shift - magnitude) : 0;
        i32 value = JpegExtend(static_cast<i32>(bits), static_cast<i32>(magnitude));
        entry |= (e->length + magnitude) << 12 | static_cast<u32>(value) << 16;
      }
      t->fast[first + rest] = entry;
    }
  }
}

i32 JpegHuffDecodeSlow(const JpegHuffTable* t, JpegBitReader* r) {
  u32 left = JpegBitsLeft(r);
  u64 window = JpegBitWindow(r);
  for (u32 len = 1; len <= 16; ++len) {
    if (len > left) {
      r->cursor += left;
      return -1;
    }
    u32 code = static_cast<u32>(window >> (64 - len));
    if (t->firstIndex[len] == 0 || code < t->firstCode[len] || code > t->lastCode[len]) continue;
    i32 index = t->firstIndex[len] + static_cast<i32>(code - t->firstCode[len]);
    r->cursor += len;
    // A build that stopped early leaves code ranges but an entryCount of 0, so its matches are
    // refused here.
    if (index <= 0 || index > t->entryCount) return -1;
    return t->entries[index - 1].symbol;
  }
  r->cursor += 16;
  return -1;
}
