#include "NInflate.h"

#include <string.h>

#include "NInflateHuffman.h"
#include "NMemory.h"

namespace {

// Decode-table entries. Codes up to the root width resolve with one lookup on the low bits of the bit
// buffer (DEFLATE packs codes most significant bit first, so the tables are filled at bit-reversed
// indexes); longer codes go through a second-level table. An entry packs:
//   bits 0-5   bits to consume (code length; for a link, the root width); bits 4-5 are always clear, so
//              the entry itself is a valid shift count (x86 shifts use the low six bits)
//   bits 6-9   extra bits of a length or distance; for a link, the width of its second-level table
//   bits 10-13 kind; no kind at all marks an unassigned code, which fails
//   bits 16-31 literal byte, length base, distance base, code-length symbol or link offset
constexpr u32 kLiteral = 0x400;  // also code-length symbols
constexpr u32 kBase = 0x800;     // length or distance with its base and extra bits
constexpr u32 kEnd = 0x1000;
constexpr u32 kLink = 0x2000;
constexpr u32 kExtraShift = 6;
inline u32 EntryExtra(u32 e) { return (e >> kExtraShift) & 15; }

constexpr u32 kLitRoot = 10;
constexpr u32 kDistRoot = 8;
constexpr u32 kLenRoot = 7;
constexpr u32 kLitTableSize = (1u << kLitRoot) + 2048;
constexpr u32 kDistTableSize = (1u << kDistRoot) + 1024;
constexpr u32 kLenTableSize = 1u << kLenRoot;

// Room the fast loop needs: three literals and a longest match, plus the overshoot of word copies.
constexpr u64 kFastOutputRoom = 3 + 258 + 32;
// Input the fast loop needs: two 8-byte refills.
constexpr i64 kFastInputRoom = 16;
constexpr u64 kMaxOutput = kBytesMaxSize;

const u16 kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const u8 kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const u16 kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const u8 kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const u8 kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum TableKind { kLitLenTable, kDistTable, kCodeLenTable };

u32 MakeEntry(TableKind kind, u32 sym, u32 len) {
  switch (kind) {
    case kLitLenTable:
      if (sym < 256) return (sym << 16) | kLiteral | len;
      if (sym == 256) return kEnd | len;
      if (sym <= 285) return (static_cast<u32>(kLengthBase[sym - 257]) << 16) | (kLengthExtra[sym - 257] << kExtraShift) | kBase | len;
      return len;  // 286 and 287 have codes in fixed blocks but are invalid
    case kDistTable:
      if (sym < 30) return (static_cast<u32>(kDistBase[sym]) << 16) | (kDistExtra[sym] << kExtraShift) | kBase | len;
      return len;  // 30 and 31 likewise
    case kCodeLenTable:
      return (sym << 16) | kLiteral | len;
  }
  return 0;
}

u32 ReverseBits(u32 code, u32 len) {
  u32 r = 0;
  for (u32 i = 0; i < len; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Builds a decode table; false for an invalid code (as InflateBuildHuffman decides).
bool BuildTable(const u16* lengths, u32 count, TableKind kind, u32 root, u32* table, u32 capacity) {
  NInflateHuffman h;
  if (!InflateBuildHuffman(lengths, static_cast<i32>(count), &h)) return false;
  const u32 rootSize = 1u << root;
  const u32 rootMask = rootSize - 1;
  memset(table, 0, rootSize * sizeof(u32));

  // Second-level tables: one per root prefix shared by longer codes, as wide as its longest code needs.
  // Canonical codes of one length are consecutive, so a long code's prefix is known without sorting.
  u8 widest[1u << kLitRoot];
  if (h.longest > root) memset(widest, 0, rootSize);
  for (u32 len = 1; len <= h.longest; ++len) {
    for (u32 i = 0; i < h.counts[len]; ++i) {
      u32 rev = ReverseBits(h.firstCodes[len] + i, len);
      u32 entry = MakeEntry(kind, h.sorted[h.offsets[len] + i], len);
      if (len <= root) {
        for (u32 r = rev; r < rootSize; r += 1u << len) table[r] = entry;
      } else {
        u8& w = widest[rev & rootMask];
        if (len - root > w) w = static_cast<u8>(len - root);
      }
    }
  }
  if (h.longest <= root) return true;

  u32 used = rootSize;
  for (u32 prefix = 0; prefix < rootSize; ++prefix) {
    u32 w = widest[prefix];
    if (!w) continue;
    if (used + (1u << w) > capacity) return false;
    memset(table + used, 0, (1u << w) * sizeof(u32));
    table[prefix] = (used << 16) | kLink | (w << kExtraShift) | root;
    used += 1u << w;
  }
  for (u32 len = root + 1; len <= h.longest; ++len) {
    for (u32 i = 0; i < h.counts[len]; ++i) {
      u32 rev = ReverseBits(h.firstCodes[len] + i, len);
      u32 link = table[rev & rootMask];
      u32 base = link >> 16;
      u32 w = EntryExtra(link);
      u32 sub = len - root;
      u32 entry = MakeEntry(kind, h.sorted[h.offsets[len] + i], sub);
      for (u32 r = rev >> root; r < (1u << w); r += 1u << sub) table[base + r] = entry;
    }
  }
  return true;
}

struct Inflater {
  const u8* in;
  const u8* inEnd;
  u64 bits;       // filled from the low end; bits above count are zero or the stream's next bits
  u32 count;      // valid bits in the buffer
  u32 phantom;    // zero bytes added past the end of the input; consuming any of them is a failure
  NByteArrayHeader* block;  // the output record being built: header, then capacity bytes
  u8* out;
  u64 produced;
  u64 capacity;
  u64 limit;      // 0: none
  bool fixedLoaded;
  u32 lit[kLitTableSize];
  u32 dist[kDistTableSize];
};

// The careful refill: byte by byte, padding with zero bytes past the end so that decoding needs no
// bounds checks; Exhausted() tells when padding was actually consumed.
inline void RefillCareful(Inflater* s) {
  while (s->count <= 56) {
    if (s->in < s->inEnd)
      s->bits |= static_cast<u64>(*s->in++) << s->count;
    else
      ++s->phantom;
    s->count += 8;
  }
}

inline bool Exhausted(const Inflater* s) { return s->phantom * 8 > s->count; }

inline void Consume(Inflater* s, u32 n) {
  s->bits >>= n;
  s->count -= n;
}

bool GetBits(Inflater* s, u32 n, u32* value) {
  if (s->count < n) RefillCareful(s);
  *value = static_cast<u32>(s->bits & ((1ull << n) - 1));
  Consume(s, n);
  return !Exhausted(s);
}

// Looks up and consumes one code; the caller has made sure enough bits are buffered.
inline u32 Decode(Inflater* s, const u32* table, u32 root) {
  u32 e = table[s->bits & ((1u << root) - 1)];
  if (e & kLink) {
    Consume(s, root);
    e = table[(e >> 16) + (s->bits & ((1u << EntryExtra(e)) - 1))];
  }
  Consume(s, e & 15);
  return e;
}

// Value of a length or distance entry, consuming its extra bits.
inline u32 ReadBase(Inflater* s, u32 e) {
  u32 extra = EntryExtra(e);
  u32 v = (e >> 16) + static_cast<u32>(s->bits & ((1u << extra) - 1));
  Consume(s, extra);
  return v;
}

// Makes room for k more bytes: fails past the limit; otherwise at least doubles, within the limit. The
// record is reallocated in place where the heap can, which spares copying and touching fresh pages.
bool Grow(Inflater* s, u64 k) {
  u64 need = s->produced + k;
  if (s->limit && need > s->limit) return false;
  if (need <= s->capacity) return true;
  u64 cap = s->capacity * 2 > need ? s->capacity * 2 : need;
  if (cap > kMaxOutput) cap = kMaxOutput;
  if (s->limit && cap > s->limit) cap = s->limit;
  if (cap < need) return false;
  void* bigger = MemRealloc(s->block, sizeof(NByteArrayHeader) + cap);
  if (!bigger) return false;
  s->block = static_cast<NByteArrayHeader*>(bigger);
  s->out = reinterpret_cast<u8*>(s->block + 1);
  s->capacity = cap;
  return true;
}

// Back-reference copy when the room is known; may write up to 31 bytes past the end of the match. The
// first 32 bytes are copied unconditionally, since most matches are shorter, which spares a branch that
// is hard to predict; the words are copied in order, so a period of 8-31 bytes reads only bytes already
// written.
inline void CopyMatchFast(u8* dst, u32 dist, u32 len) {
  const u8* src = dst - dist;
  u8* end = dst + len;
  if (dist >= 16) {
    memcpy(dst, src, 16);
    memcpy(dst + 16, src + 16, 16);
    if (len > 32) {
      dst += 32;
      src += 32;
      do {
        memcpy(dst, src, 16);
        dst += 16;
        src += 16;
      } while (dst < end);
    }
  } else if (dist >= 8) {
    memcpy(dst, src, 8);
    memcpy(dst + 8, src + 8, 8);
    memcpy(dst + 16, src + 16, 8);
    memcpy(dst + 24, src + 24, 8);
    if (len > 32) {
      dst += 32;
      src += 32;
      do {
        memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      } while (dst < end);
    }
  } else {
    // A short period (runs of one byte, pixels of 2-7 bytes): repeat it in a word, and store the word
    // at steps of the largest multiple of the period that fits in it, so every store starts in phase.
    // The load reaches into the match itself, whose bytes are not yet written; the mask drops them.
    u64 word;
    memcpy(&word, src, 8);
    word &= ~0ull >> (64 - 8 * dist);
    for (u32 shift = 8 * dist; shift < 64; shift *= 2) word |= word << shift;
    const u32 step = 8 - 8 % dist;
    do {
      memcpy(dst, &word, 8);
      dst += step;
    } while (dst < end);
  }
}

inline void CopyMatchExact(u8* dst, u32 dist, u32 len) {
  const u8* src = dst - dist;
  if (dist >= len)
    memcpy(dst, src, len);
  else
    for (u32 i = 0; i < len; ++i) dst[i] = src[i];
}

enum FastResult { kFastStopped, kFastEnd, kFastError };

// The fast loop: runs while there is input for two whole-word refills and room for any symbol pair, so
// nothing is checked per byte. The state lives in locals because every output byte store could alias
// the record's fields.
FastResult FastLoop(Inflater* s, const u32* lit, const u32* dist) {
  const u8* in = s->in;
  const u8* const inEnd = s->inEnd;
  u64 bits = s->bits;
  u32 count = s->count;
  u8* const out = s->out;
  u64 produced = s->produced;
  const u64 outLimit = s->capacity - kFastOutputRoom;  // capacity is always above kFastOutputRoom here
  FastResult result = kFastStopped;

  // Loads 8 bytes, keeps the whole bytes that fit and advances the input by exactly those; the rest is
  // loaded again next time.
  auto refill = [&]() {
    u64 word;
    memcpy(&word, in, 8);
    bits |= word << count;
    in += (63 - count) >> 3;
    count |= 56;
  };
  auto consume = [&](u32 n) {
    bits >>= n;
    count -= n;
  };
  auto decode = [&](const u32* table, u32 root) {
    u32 e = table[bits & ((1u << root) - 1)];
    if (e & kLink) {
      consume(root);
      e = table[(e >> 16) + (bits & ((1u << EntryExtra(e)) - 1))];
    }
    consume(e & 63);  // the code length; one shift by the entry itself
    return e;
  };
  auto base = [&](u32 e) {
    u32 extra = EntryExtra(e);
    u32 v = (e >> 16) + static_cast<u32>(bits & ((1u << extra) - 1));
    consume(extra);
    return v;
  };

  while (inEnd - in >= kFastInputRoom && produced <= outLimit) {
    refill();
    u32 e = decode(lit, kLitRoot);
    if (e & kLiteral) {
      out[produced++] = static_cast<u8>(e >> 16);
      e = decode(lit, kLitRoot);
      if (e & kLiteral) {
        out[produced++] = static_cast<u8>(e >> 16);
        // A third code still fits in one refill: three of at most 15 bits and a length's 5 extra bits.
        e = decode(lit, kLitRoot);
        if (e & kLiteral) {
          out[produced++] = static_cast<u8>(e >> 16);
          continue;
        }
      }
    }
    if (e & kBase) {
      u32 len = base(e);
      refill();
      u32 d = decode(dist, kDistRoot);
      if (!(d & kBase)) {
        result = kFastError;
        break;
      }
      u32 distance = base(d);
      if (distance > produced) {
        result = kFastError;
        break;
      }
      CopyMatchFast(out + produced, distance, len);
      produced += len;
      continue;
    }
    result = (e & kEnd) ? kFastEnd : kFastError;
    break;
  }
  s->in = in;
  s->bits = bits;
  s->count = count;
  s->produced = produced;
  return result;
}

// Decodes one block's codes up to its end-of-block code.
bool DecodeCodes(Inflater* s, const u32* lit, const u32* dist) {
  for (;;) {
    if (s->capacity >= kFastOutputRoom) {
      FastResult r = FastLoop(s, lit, dist);
      if (r == kFastEnd) return true;
      if (r == kFastError) return false;
    }

    // Careful step: one symbol, with bounds and growth checked.
    RefillCareful(s);
    u32 e = Decode(s, lit, kLitRoot);
    if (e & kLiteral) {
      if (Exhausted(s) || !Grow(s, 1)) return false;
      s->out[s->produced++] = static_cast<u8>(e >> 16);
      continue;
    }
    if (e & kEnd) return !Exhausted(s);
    if (!(e & kBase)) return false;
    u32 len = ReadBase(s, e);
    RefillCareful(s);
    u32 d = Decode(s, dist, kDistRoot);
    if (!(d & kBase)) return false;
    u32 distance = ReadBase(s, d);
    if (Exhausted(s) || distance > s->produced || !Grow(s, len)) return false;
    CopyMatchExact(s->out + s->produced, distance, len);
    s->produced += len;
  }
}

bool StoredBlock(Inflater* s) {
  // Back to a byte boundary: whole bytes still buffered go back to the input.
  Consume(s, s->count & 7);
  if (Exhausted(s)) return false;
  s->in -= s->count / 8 - s->phantom;
  s->bits = 0;
  s->count = 0;
  s->phantom = 0;
  if (s->inEnd - s->in < 4) return false;
  u32 len = s->in[0] | (s->in[1] << 8);
  u32 nlen = s->in[2] | (s->in[3] << 8);
  s->in += 4;
  if ((len ^ 0xFFFF) != nlen) return false;
  if (static_cast<u64>(s->inEnd - s->in) < len) return false;
  if (!Grow(s, len)) return false;
  if (len) memcpy(s->out + s->produced, s->in, len);
  s->in += len;
  s->produced += len;
  return true;
}

bool FixedBlock(Inflater* s) {
  if (!s->fixedLoaded) {
    u16 lengths[288];
    for (int i = 0; i < 144; ++i) lengths[i] = 8;
    for (int i = 144; i < 256; ++i) lengths[i] = 9;
    for (int i = 256; i < 280; ++i) lengths[i] = 7;
    for (int i = 280; i < 288; ++i) lengths[i] = 8;
    // Fixed distances are five plain bits, most significant first: the same as a code of 32 symbols of
    // length 5, where 30 and 31 are invalid.
    u16 distLengths[32];
    for (int i = 0; i < 32; ++i) distLengths[i] = 5;
    if (!BuildTable(lengths, 288, kLitLenTable, kLitRoot, s->lit, kLitTableSize) ||
        !BuildTable(distLengths, 32, kDistTable, kDistRoot, s->dist, kDistTableSize))
      return false;
    s->fixedLoaded = true;
  }
  return DecodeCodes(s, s->lit, s->dist);
}

bool DynamicBlock(Inflater* s) {
  u32 hlit, hdist, hclen;
  if (!GetBits(s, 5, &hlit) || !GetBits(s, 5, &hdist) || !GetBits(s, 4, &hclen)) return false;
  if (hlit > 29 || hdist > 29) return false;
  u32 nlit = hlit + 257, ndist = hdist + 1;

  u16 clen[19] = {};
  for (u32 i = 0; i < hclen + 4; ++i) {
    u32 v;
    if (!GetBits(s, 3, &v)) return false;
    clen[kCodeLengthOrder[i]] = static_cast<u16>(v);
  }
  u32 clTable[kLenTableSize];
  if (!BuildTable(clen, 19, kCodeLenTable, kLenRoot, clTable, kLenTableSize)) return false;

  u16 lengths[286 + 30];
  u32 total = nlit + ndist;
  u32 i = 0;
  i32 previous = -1;
  while (i < total) {
    RefillCareful(s);
    u32 e = Decode(s, clTable, kLenRoot);
    if (!(e & kLiteral) || Exhausted(s)) return false;
    u32 sym = e >> 16;
    if (sym < 16) {
      lengths[i++] = static_cast<u16>(sym);
      previous = static_cast<i32>(sym);
      continue;
    }
    u32 repeat, value;
    if (sym == 16) {
      if (previous < 0 || !GetBits(s, 2, &repeat)) return false;
      repeat += 3;
      value = static_cast<u32>(previous);
    } else if (sym == 17) {
      if (!GetBits(s, 3, &repeat)) return false;
      repeat += 3;
      value = 0;
    } else {
      if (!GetBits(s, 7, &repeat)) return false;
      repeat += 11;
      value = 0;
    }
    if (i + repeat > total) return false;
    for (u32 k = 0; k < repeat; ++k) lengths[i++] = static_cast<u16>(value);
    previous = static_cast<i32>(value);
  }
  s->fixedLoaded = false;
  if (!BuildTable(lengths, nlit, kLitLenTable, kLitRoot, s->lit, kLitTableSize) ||
      !BuildTable(lengths + nlit, ndist, kDistTable, kDistRoot, s->dist, kDistTableSize))
    return false;
  return DecodeCodes(s, s->lit, s->dist);
}

bool Run(Inflater* s) {
  for (;;) {
    u32 final, type;
    if (!GetBits(s, 1, &final) || !GetBits(s, 2, &type)) return false;
    bool done;
    switch (type) {
      case 0: done = StoredBlock(s); break;
      case 1: done = FixedBlock(s); break;
      case 2: done = DynamicBlock(s); break;
      default: return false;
    }
    if (!done) return false;
    if (final) return !Exhausted(s);
  }
}

}  // namespace

NByteArray InflateStream(const void* data, i32 n, i64 limit, bool* ok, i32* used, u32 expected) {
  if (ok) *ok = false;
  if (used) *used = 0;
  if (!data || n <= 0) return BytesEmpty();
  Inflater* s = static_cast<Inflater*>(MemAlloc(sizeof(Inflater)));
  if (!s) return BytesEmpty();
  s->in = static_cast<const u8*>(data);
  s->inEnd = s->in + n;
  s->bits = 0;
  s->count = 0;
  s->phantom = 0;
  s->produced = 0;
  s->fixedLoaded = false;
  s->limit = limit > 0 ? static_cast<u64>(limit) : 0;
  if (s->limit > kMaxOutput) s->limit = kMaxOutput;

  // The first capacity: the size the caller expects (a gzip member's recorded size) when DEFLATE could
  // produce it from this input (at most 1032 bytes per input byte), else a guess of eight times the
  // input, which covers text at common levels without a reallocation; untouched capacity costs no
  // memory, and the block shrinks to the output at the end.
  u64 cap = 8 * static_cast<u64>(n);
  if (expected && expected <= 1032 * static_cast<u64>(n)) cap = expected;
  if (cap < 256) cap = 256;
  if (cap > kMaxOutput) cap = kMaxOutput;
  if (s->limit && cap > s->limit) cap = s->limit;
  s->block = static_cast<NByteArrayHeader*>(MemAlloc(sizeof(NByteArrayHeader) + cap));
  s->capacity = cap;
  NByteArray result = BytesEmpty();
  if (s->block) {
    s->out = reinterpret_cast<u8*>(s->block + 1);
    if (Run(s)) {
      if (ok) *ok = true;
      // Whole bytes still buffered were not used; the partial byte holding the last bit was.
      if (used)
        *used = static_cast<i32>((s->in - static_cast<const u8*>(data)) + s->phantom - s->count / 8);
      if (s->produced) {
        // Shrink to the bytes produced (in place where the heap can) and hand the record over as the
        // byte array it was laid out to be.
        void* exact = MemRealloc(s->block, sizeof(NByteArrayHeader) + s->produced);
        if (exact) s->block = static_cast<NByteArrayHeader*>(exact);
        s->block->count = 1;
        s->block->size = static_cast<i32>(s->produced);
        BytesAdoptRep(&result, reinterpret_cast<u8*>(s->block + 1));
        s->block = nullptr;
      }
    }
  }
  MemFree(s->block);
  MemFree(s);
  return result;
}

NByteArray Inflate(const void* data, i32 n, i64 limit, bool* ok) {
  return InflateStream(data, n, limit, ok, nullptr, 0);
}

NByteArray InflateRaw(const void* data, i32 n, i64 limit) {
  if (n < 0 || (!data && n > 0)) return BytesEmpty();
  return Inflate(data, n, limit > 0 ? limit : 0, nullptr);
}

NByteArray InflateRawBuffer(NByteArray in, i64 limit) {
  NByteArray out = InflateRaw(BytesData(&in), static_cast<i32>(BytesSize(&in)), limit);
  BytesRelease(&in);
  return out;
}
