/*
 * Turns prefix codes, read from the stream or given as code lengths, into lookup tables packed
 * into one growing arena. Both forms of code in the stream are first reduced to an array of code
 * lengths, from which BrotliBuildTable assigns canonical codes and fills a root table plus
 * second-level tables for longer codes. Tables are named by their index in the arena, since growth
 * may move the entries. The builder does not test that the lengths form a complete code: its
 * callers here see to that, and a gap would leave slots unwritten.
 */
#include "NBrotliHuffman.h"

#include "NClasses/NMemory.h"

namespace {

constexpr u32 kRootSize = 1u << kBrotliRootBits;
constexpr u32 kRootMask = kRootSize - 1;
constexpr int kCodeLengthCodes = 18;
const u8 kCodeLengthOrder[kCodeLengthCodes] = {1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// The fixed code of the code-length code lengths, by the next four bits: its length and its value.
const u8 kLengthCodeBits[16] = {2, 2, 2, 3, 2, 2, 2, 4, 2, 2, 2, 3, 2, 2, 2, 4};
const u8 kLengthCodeValue[16] = {0, 4, 3, 2, 0, 4, 3, 1, 0, 4, 3, 2, 0, 4, 3, 5};

// Canonical codes are numbered from their first bit down, but the reader holds the first bit
// lowest, so a table index is the code reversed: 3-bit code 001 becomes index 4.
u32 Reverse(u32 code, int length) {
  u32 r = 0;
  for (int i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Makes room for n more entries without claiming them; the caller advances size. Entry pointers
// taken before the call may be stale after it.
bool ArenaReserve(BrotliTableArena* a, u32 n) {
  if (a->capacity - a->size >= n) return true;
  u32 next = a->capacity ? a->capacity * 2 : 4096;
  while (next - a->size < n) next *= 2;
  u32* p = static_cast<u32*>(MemRealloc(a->entries, static_cast<u64>(next) * sizeof(u32)));
  if (!p) return false;
  a->entries = p;
  a->capacity = next;
  return true;
}

// The low half holds the bits to take, the high half a symbol or, in a root link, a second-level
// table's start.
inline u32 Entry(u32 bits, u32 value) { return (value << 16) | bits; }

}  // namespace

void BrotliArenaInit(BrotliTableArena* a) {
  a->entries = nullptr;
  a->size = 0;
  a->capacity = 0;
}

void BrotliArenaRelease(BrotliTableArena* a) {
  MemFree(a->entries);
  BrotliArenaInit(a);
}

bool BrotliBuildTable(const u8* lengths, u32 alphabet, BrotliTableArena* a, u32* table) {
  u32 count[kBrotliMaxCodeLength + 1] = {};
  u32 used = 0;
  u32 lastSymbol = 0;
  for (u32 s = 0; s < alphabet; ++s) {
    if (lengths[s] > kBrotliMaxCodeLength) return false;
    if (lengths[s]) {
      count[lengths[s]]++;
      used++;
      lastSymbol = s;
    }
  }
  if (used == 0) return false;
  if (!ArenaReserve(a, kRootSize)) return false;
  u32 base = a->size;
  if (used == 1) {
    // One symbol: a zero-bit code.
    for (u32 i = 0; i < kRootSize; ++i) a->entries[base + i] = Entry(0, lastSymbol);
    a->size += kRootSize;
    *table = base;
    return true;
  }
  // Canonical codes: by length, then by symbol.
  u32 next[kBrotliMaxCodeLength + 2];
  // Lengths 1, 2, 2 give next[1] = 0 and next[2] = (0 + 1) << 1 = 2, hence the codes 0, 10 and 11.
  u32 code = 0;
  int maxLength = 0;
  for (int len = 1; len <= kBrotliMaxCodeLength; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
    if (count[len]) maxLength = len;
  }
  count[0] = 0;
  a->size += kRootSize;
  // Root entries first; every second-level table follows in the order its prefix first appears.
  u32 remaining[kBrotliMaxCodeLength + 1];
  for (int len = 0; len <= kBrotliMaxCodeLength; ++len) remaining[len] = count[len];
  // Canonical order keeps codes with the same root prefix next to each other, so remembering the
  // last prefix is enough; ~0 matches no masked key.
  u32 linkKey = ~0u;
  u32 subStart = 0;
  u32 subBits = 0;
  for (int len = 1; len <= maxLength; ++len) {
    for (u32 s = 0; s < alphabet; ++s) {
      if (lengths[s] != len) continue;
      u32 rev = Reverse(next[len]++, len);
      // A short code owns each root slot whose low len bits equal it, whatever follows: length 2
      // fills every fourth slot.
      if (static_cast<u32>(len) <= kBrotliRootBits) {
        for (u32 i = rev; i < kRootSize; i += 1u << len) a->entries[base + i] = Entry(len, s);
      } else {
        u32 key = rev & kRootMask;
        if (key != linkKey) {
          // A new second-level table, wide enough for the codes still to come under this prefix.
          subBits = len - kBrotliRootBits;
          i64 left = 1 << subBits;
          // Widens until the codes left fill the table. With one code of root + 1 bits and two of
          // root + 2 left, 2 slots less 1 leaves 1, doubled to 2 for the longer pair: subBits ends
          // at 2, four slots.
          for (int l = len; l < maxLength; ++l) {
            left -= remaining[l];
            if (left <= 0) break;
            subBits++;
            left <<= 1;
          }
          if (!ArenaReserve(a, 1u << subBits)) return false;
          subStart = a->size - base;
          // The start is relative to the root table and must fit the entry's upper 16 bits.
          if (subStart > 0xFFFF) return false;
          a->size += 1u << subBits;
          // A link's bit count exceeds kBrotliRootBits, which no direct root entry's does; the
          // excess is the second table's index width.
          a->entries[base + key] = Entry(kBrotliRootBits + subBits, subStart);
          linkKey = key;
        }
        u32 step = 1u << (len - kBrotliRootBits);
        for (u32 i = rev >> kBrotliRootBits; i < (1u << subBits); i += step)
          a->entries[base + subStart + i] = Entry(len - kBrotliRootBits, s);
      }
      remaining[len]--;
    }
  }
  *table = base;
  return true;
}

bool BrotliBuildSimpleTable(const u16* symbols, u32 count, bool treeSelect, u32 alphabet, BrotliTableArena* a,
                            u32* table) {
  // Lengths by symbol count, in the order read; kSelected is the other shape for four symbols.
  // Equal lengths are then coded by symbol value: 7, 2, 5 gives 7 the code 0, 2 the code 10 and 5
  // the code 11.
  static const u8 kLengths[5][4] = {{0}, {0}, {1, 1}, {1, 2, 2}, {2, 2, 2, 2}};
  static const u8 kSelected[4] = {1, 2, 3, 3};
  u8 lengths[1024];
  if (alphabet > sizeof(lengths)) return false;
  for (u32 i = 0; i < count; ++i) {
    if (symbols[i] >= alphabet) return false;
    // A repeated symbol would overwrite its own length and leave the code incomplete.
    for (u32 j = 0; j < i; ++j)
      if (symbols[j] == symbols[i]) return false;
  }
  memset(lengths, 0, alphabet);
  for (u32 i = 0; i < count; ++i) lengths[symbols[i]] = count == 4 && treeSelect ? kSelected[i] : kLengths[count][i];
  if (count == 1) lengths[symbols[0]] = 1;  // BrotliBuildTable makes a lone symbol a zero-bit code
  return BrotliBuildTable(lengths, alphabet, a, table);
}

bool BrotliReadPrefixCode(BrotliBitReader* br, u32 alphabet, BrotliTableArena* a, u32* table) {
  u32 hskip = BrotliReadBits(br, 2);
  if (hskip == 1) {
    u32 count = BrotliReadBits(br, 2) + 1;
    // Enough bits for the largest symbol: 10 for an alphabet of 704. Values from 704 to 1023 can
    // then be read, and BrotliBuildSimpleTable refuses them.
    u32 bits = 0;
    while ((1u << bits) < alphabet) bits++;
    u16 symbols[4];
    for (u32 i = 0; i < count; ++i) symbols[i] = static_cast<u16>(BrotliReadBits(br, bits));
    bool treeSelect = count == 4 && BrotliReadBits(br, 1);
    if (BrotliOverrun(br)) return false;
    return BrotliBuildSimpleTable(symbols, count, treeSelect, alphabet, a, table);
  }
  // Complex code: first the lengths of the code-length code, in a fixed order from index hskip on.
  u8 clen[kCodeLengthCodes] = {};
  // Code space in 32nds: a length len uses 32 >> len, so two lengths of 1 fill it and end the list
  // early, the rest staying zero.
  int space = 32;
  int nonZero = 0;
  for (int i = static_cast<int>(hskip); i < kCodeLengthCodes; ++i) {
    u32 v = BrotliPeekBits(br, 4);
    BrotliSkipBits(br, kLengthCodeBits[v]);
    u8 len = kLengthCodeValue[v];
    clen[kCodeLengthOrder[i]] = len;
    if (len) {
      space -= 32 >> len;
      nonZero++;
      if (space <= 0) break;
    }
  }
  // A lone length is accepted with space left over, as it becomes a zero-bit code below; no
  // lengths at all, or too many, fail.
  if (BrotliOverrun(br) || (nonZero != 1 && space != 0)) return false;
  // The code-length code: at most 5 bits, so a single-level table of 32 entries.
  u32 clTable[32];
  {
    u32 count[6] = {};
    for (int s = 0; s < kCodeLengthCodes; ++s) count[clen[s]]++;
    if (nonZero == 1) {
      for (int s = 0; s < kCodeLengthCodes; ++s)
        if (clen[s])
          for (u32 i = 0; i < 32; ++i) clTable[i] = Entry(0, s);
    } else {
      u32 next[6];
      u32 code = 0;
      count[0] = 0;
      for (int len = 1; len <= 5; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
      }
      for (int len = 1; len <= 5; ++len)
        for (int s = 0; s < kCodeLengthCodes; ++s) {
          if (clen[s] != len) continue;
          u32 rev = Reverse(next[len]++, len);
          for (u32 i = rev; i < 32; i += 1u << len) clTable[i] = Entry(len, s);
        }
    }
  }
  // Then the symbols' code lengths, with 16 repeating the previous non-zero length and 17 repeating zero;
  // consecutive repeat codes of one kind extend one run.
  u8 lengths[1024];
  if (alphabet > sizeof(lengths)) return false;
  memset(lengths, 0, alphabet);
  u32 symbol = 0;
  // A repeat code 16 before any non-zero length repeats 8.
  u32 previous = 8;
  u32 repeat = 0;
  u32 repeatLength = 0;
  // The same accounting in units of 2^-15: a symbol of length c uses 32768 >> c. Reading stops
  // once the space is used up, and later symbols keep length zero.
  i32 codeSpace = 32768;
  while (symbol < alphabet && codeSpace > 0) {
    u32 e = clTable[BrotliPeekBits(br, 5)];
    BrotliSkipBits(br, e & 0xFF);
    u32 c = e >> 16;
    if (c < 16) {
      repeat = 0;
      lengths[symbol++] = static_cast<u8>(c);
      if (c) {
        previous = c;
        codeSpace -= 32768 >> c;
      }
    } else {
      u32 extra = c == 16 ? 2 : 3;
      u32 len = c == 16 ? previous : 0;
      if (repeatLength != len) {
        repeat = 0;
        repeatLength = len;
      }
      u32 old = repeat;
      // A following repeat code rescales the run instead of adding to it. Code 16 with extra bits
      // 1 gives 4; a second with 2 gives ((4 - 2) << 2) + 2 + 3 = 13, so 9 more lengths are
      // written.
      if (repeat > 0) repeat = (repeat - 2) << extra;
      repeat += BrotliReadBits(br, extra) + 3;
      u32 delta = repeat - old;
      if (delta > alphabet - symbol) return false;
      for (u32 i = 0; i < delta; ++i) lengths[symbol++] = static_cast<u8>(len);
      if (len) codeSpace -= static_cast<i32>(delta << (15 - len));
    }
    if (BrotliOverrun(br)) return false;
  }
  // Space left over means an incomplete code, a negative value an oversubscribed one; neither
  // reaches the table builder.
  if (codeSpace != 0) return false;
  return BrotliBuildTable(lengths, alphabet, a, table);
}
