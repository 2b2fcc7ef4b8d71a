// The VP8L bit reader, canonical prefix codes and the plane-code distance map.
#include <string.h>

#include <algorithm>

#include "NClasses/NMemory.h"
#include "NVp8l.h"

// The reader keeps the caller's pointer, so the data must outlive it. Null or empty input leaves
// it zeroed, and the first read of one or more bits then sets eos.
void Vp8lBitReaderInit(Vp8lBitReader* r, const u8* data, i32 len) {
  memset(r, 0, sizeof(*r));
  if (!data || len <= 0) return;
  r->data = data;
  r->size = len;
}

// Does nothing above 56 bits, where another whole byte would not fit in the 64-bit buffer.
void Vp8lFillBits(Vp8lBitReader* r) {
  if (r->count > 56 || r->pos >= r->size) return;
  if (r->size - r->pos >= 8) {
    // Bytes past the ones counted land above `count`; they are the stream's next bytes at the same
    // positions, so the next fill writes the same bits over them.
    u64 v;
    memcpy(&v, r->data + r->pos, 8);
    r->bits |= v << r->count;
    // Counts the whole bytes that fit: from a count of 10, (63 - 10) >> 3 = 6 bytes, giving 58
    // bits.
    i32 n = (63 - r->count) >> 3;
    r->pos += n;
    r->count += n * 8;
    return;
  }
  // With fewer than 8 bytes left, an 8-byte load would run past the input, so the tail goes in
  // byte by byte.
  while (r->count <= 56 && r->pos < r->size) {
    r->bits |= u64(r->data[r->pos++]) << r->count;
    r->count += 8;
  }
}

namespace {

struct ByteReversal {
  u8 byte[256];
  constexpr ByteReversal() : byte() {
    for (u32 i = 0; i < 256; ++i)
      for (u32 b = 0; b < 8; ++b) byte[i] |= static_cast<u8>((i >> b & 1) << (7 - b));
  }
};
constexpr ByteReversal kByteReversal;

// Codes are at most 15 bits: reversed as 16 bits by bytes, then moved down.
inline u32 ReverseBits(u32 code, i32 length) {
  // For the 3-bit code 110, byte 6 reverses to 0x60, r becomes 0x6000 and the shift by 13 leaves
  // 011. The tables are indexed this way because the reader holds the first bit of a code lowest.
  u32 r = u32(kByteReversal.byte[code & 255]) << 8 | kByteReversal.byte[code >> 8 & 255];
  return r >> (16 - length);
}

// The fixed order in which the code-length code's own lengths are stored.
const u8 kCodeLengthOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The caller must zero `lengths` first: the budget may run out before the alphabet does, and
// symbols not reached then stay unused.
bool ReadCodeLengths(const Vp8lPrefixCode* lengthCode, i32 alphabet, Vp8lBitReader* r, u8* lengths) {
  i32 budget = alphabet;
  if (Vp8lReadBits(r, 1)) {
    i32 n = 2 + 2 * static_cast<i32>(Vp8lReadBits(r, 3));
    budget = 2 + static_cast<i32>(Vp8lReadBits(r, n));
  }
  i32 symbol = 0;
  u8 previous = 8;
  while (symbol < alphabet && budget-- > 0) {
    i32 s = Vp8lReadSymbol(lengthCode, r);
    if (s < 0) return false;
    if (s < 16) {
      lengths[symbol++] = static_cast<u8>(s);
      // Zeros leave `previous` alone, so a later 16 repeats the last nonzero length, or 8 when
      // there was none.
      if (s) previous = static_cast<u8>(s);
      continue;
    }
    static const u8 kExtraBits[3] = {2, 3, 7};
    static const u8 kBase[3] = {3, 3, 11};
    // Symbol 16 repeats 3 to 6 times, 17 writes 3 to 10 zeros and 18 writes 11 to 138.
    i32 repeat = kBase[s - 16] + static_cast<i32>(Vp8lReadBits(r, kExtraBits[s - 16]));
    if (symbol + repeat > alphabet) return false;
    memset(lengths + symbol, s == 16 ? previous : 0, repeat);
    symbol += repeat;
  }
  return true;
}

struct DistanceMap {
  u8 entry[120];
};

DistanceMap BuildDistanceMap() {
  struct Offset {
    i32 dx, dy;
  };
  Offset all[120];
  i32 n = 0;
  for (i32 dx = 1; dx <= 8; ++dx) all[n++] = {dx, 0};
  for (i32 dy = 1; dy <= 7; ++dy)
    for (i32 dx = -7; dx <= 8; ++dx) all[n++] = {dx, dy};
  // Nearer offsets come first; at equal distance the larger dy wins, then a positive dx before its
  // negative. Code 1 is thus (0, 1) and code 2 is (1, 0).
  std::stable_sort(all, all + n, [](const Offset& a, const Offset& b) {
    i32 da = a.dx * a.dx + a.dy * a.dy, db = b.dx * b.dx + b.dy * b.dy;
    if (da != db) return da < db;
    if (a.dy != b.dy) return a.dy > b.dy;
    return a.dx >= 0 && b.dx < 0;
  });
  DistanceMap m;
  // The low nibble holds 8 - dx, which runs from 0 to 15, so (0, 1) packs to 0x18.
  for (i32 k = 0; k < n; ++k) m.entry[k] = static_cast<u8>(all[k].dy << 4 | ((8 - all[k].dx) & 15));
  return m;
}

// Built on first use; the language makes the initialisation of a function-local static happen once,
// with other threads waiting for it.
const DistanceMap& Vp8lDistanceMap() {
  static const DistanceMap map = BuildDistanceMap();
  return map;
}

}  // namespace

u32 Vp8lReadBits(Vp8lBitReader* r, i32 n) {
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  if (r->count < n) Vp8lFillBits(r);
  if (r->count < n) {
    // Out of input: the caller gets the bits that remain and can tell the shortfall only from eos.
    // Later reads return 0.
    u32 v = static_cast<u32>(r->bits);
    r->eos = true;
    r->bits = 0;
    r->count = 0;
    return v;
  }
  u32 v = static_cast<u32>(r->bits & ((u64(1) << n) - 1));
  r->bits >>= n;
  r->count -= n;
  return v;
}

void Vp8lPrefixCodeRelease(Vp8lPrefixCode* code) {
  MemFreeSafe(code->table);
  memset(code, 0, sizeof(*code));
}

// A null `code` checks the lengths without building a table. The lengths alone fix the codes:
// shorter ones first, symbol order within a length.
bool Vp8lBuildPrefixCode(Vp8lPrefixCode* code, const u8* lengths, i32 count) {
  u32 counts[16] = {0};
  i32 used = 0, last = 0;
  for (i32 i = 0; i < count; ++i) {
    if (lengths[i] > 15) return false;
    if (!lengths[i]) continue;
    ++counts[lengths[i]];
    ++used;
    last = i;
  }
  if (!used) return false;
  if (used > 1) {
    i64 left = 1;
    for (i32 len = 1; len <= 15; ++len) {
      // `left` counts the codes still free at this length: lengths 1, 2, 2 give 1 then 0, while 1,
      // 1, 1 gives -1 and is refused.
      left = left * 2 - counts[len];
      if (left < 0) return false;  // over-subscribed; an incomplete code is accepted
    }
  }
  if (!code) return true;
  // An old table is not freed here, so the caller must release it before building again.
  memset(code, 0, sizeof(*code));
  if (used == 1) {
    code->table = static_cast<Vp8lTableEntry*>(MemAlloc(256 * sizeof(Vp8lTableEntry)));
    if (!code->table) return false;
    // A lone symbol costs no bits: the entries have length 0, whatever length the stream gave it.
    for (i32 j = 0; j < 256; ++j) code->table[j] = {static_cast<u16>(last), 0, kVp8lEntrySymbol};
    code->single = true;
    code->symbol = static_cast<u16>(last);
    return true;
  }
  u32 first[16];
  u32 c = 0;
  counts[0] = 0;
  for (i32 len = 1; len <= 15; ++len) {
    // Lengths 1, 2, 2 give first[1] = 0 and first[2] = (0 + 1) << 1 = 2, so the codes are 0, 10
    // and 11.
    c = (c + counts[len - 1]) << 1;
    first[len] = c;
  }
  // Second-level tables are sized from the code lengths that really share each 8-bit prefix, so no
  // code can reach an entry outside its table whatever lengths the stream sends.
  const i32 rootBits = 8;
  u8 subBits[256] = {0};
  u32 next[16];
  memcpy(next, first, sizeof(next));
  for (i32 i = 0; i < count; ++i)
    if (lengths[i] > 8) {
      u32 p = ReverseBits(next[lengths[i]]++, lengths[i]) & 255;
      subBits[p] = std::max<u8>(subBits[p], static_cast<u8>(lengths[i] - 8));
    }
  u32 offset[256];
  u32 total = 1u << rootBits;
  for (i32 p = 0; p < 256; ++p)
    if (subBits[p]) {
      offset[p] = total;
      // A second-level table has at most 128 entries, so total stays within 256 + 256 * 128 =
      // 33024 and offsets fit in 16 bits.
      total += 1u << subBits[p];
    }
  code->table = static_cast<Vp8lTableEntry*>(MemAlloc(u64(total) * sizeof(Vp8lTableEntry)));
  if (!code->table) return false;
  memset(code->table, 0, u64(total) * sizeof(Vp8lTableEntry));
  Vp8lTableEntry* t = code->table;
  for (i32 p = 0; p < 256; ++p)
    t[p] = subBits[p] ? Vp8lTableEntry{static_cast<u16>(offset[p]), static_cast<u8>(8 + subBits[p]), kVp8lEntryLink}
                      : Vp8lTableEntry{0, 0, kVp8lEntryNone};
  // Both passes must hand out the same codes, so the counters restart and the symbols are walked
  // in the same order.
  memcpy(next, first, sizeof(next));
  for (i32 i = 0; i < count; ++i) {
    i32 len = lengths[i];
    if (!len) continue;
    u32 rev = ReverseBits(next[len]++, len);
    if (len <= rootBits) {
      // The bits above a short code belong to whatever follows, so it fills each index that ends
      // in it: a 3-bit code takes 32 of the 256 entries.
      for (u32 j = rev; j < (1u << rootBits); j += 1u << len) t[j] = {static_cast<u16>(i), static_cast<u8>(len), kVp8lEntrySymbol};
    } else {
      u32 p = rev & 255, size = 1u << subBits[p];
      for (u32 j = rev >> 8; j < size; j += 1u << (len - 8))
        t[offset[p] + j] = {static_cast<u16>(i), static_cast<u8>(len - 8), kVp8lEntrySymbol};
    }
  }
  return true;
}

// With a null `code` this still reads and checks the whole description, which moves the reader
// past it.
bool Vp8lReadPrefixCodeOrCheck(Vp8lPrefixCode* code, i32 alphabet, Vp8lBitReader* r) {
  u8 lengths[280 + 2048];
  if (alphabet <= 0 || alphabet > i32(sizeof(lengths))) return false;
  memset(lengths, 0, alphabet);
  if (Vp8lReadBits(r, 1)) {
    i32 two = static_cast<i32>(Vp8lReadBits(r, 1));
    u32 s0 = Vp8lReadBits(r, Vp8lReadBits(r, 1) ? 8 : 1);
    if (s0 >= u32(alphabet)) return false;
    lengths[s0] = 1;
    if (two) {
      u32 s1 = Vp8lReadBits(r, 8);
      if (s1 >= u32(alphabet)) return false;
      // When s1 equals s0 only one length is set, and the builder makes a zero-bit code.
      lengths[s1] = 1;
    }
    return Vp8lBuildPrefixCode(code, lengths, alphabet);
  }
  u8 codeLengths[19] = {0};
  i32 n = 4 + static_cast<i32>(Vp8lReadBits(r, 4));
  for (i32 i = 0; i < n; ++i) codeLengths[kCodeLengthOrder[i]] = static_cast<u8>(Vp8lReadBits(r, 3));
  Vp8lPrefixCode lengthCode;
  if (!Vp8lBuildPrefixCode(&lengthCode, codeLengths, 19)) return false;
  bool ok = ReadCodeLengths(&lengthCode, alphabet, r, lengths);
  Vp8lPrefixCodeRelease(&lengthCode);
  return ok && Vp8lBuildPrefixCode(code, lengths, alphabet);
}

bool Vp8lReadPrefixCode(Vp8lPrefixCode* code, i32 alphabet, Vp8lBitReader* r) {
  if (!code) return false;
  return Vp8lReadPrefixCodeOrCheck(code, alphabet, r);
}

i32 Vp8lPlaneCodeToDistance(i32 code, i32 width) {
  if (code > 120) return code - 120;
  if (code < 1) return 1;
  u8 e = Vp8lDistanceMap().entry[code - 1];
  // For width 100, code 1 (0x18) gives 100 - 8 + 8 = 100, the pixel above. On narrow images the
  // result can fall below 1 and is raised to 1.
  i32 d = width * (e >> 4) - (e & 15) + 8;
  return d >= 1 ? d : 1;
}

void Vp8lEnsureDistanceMap() { (void)Vp8lDistanceMap(); }
