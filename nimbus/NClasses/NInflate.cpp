#include "NInflate.h"

#include <emmintrin.h>
#include <string.h>

#include "NCpuFeatures.h"
#include "NInflateHuffman.h"
#include "NMemory.h"
#include "NPeriodicCopy.h"

namespace {

// Decode-table entries. Codes up to the root width resolve with one lookup on the low bits of the bit
// buffer (DEFLATE packs codes most significant bit first, so the tables are filled at bit-reversed
// indexes); longer codes go through a second-level table. An entry packs:
//   bits 0-7   bits to consume: the code and, for a length or distance, its extra bits, so one shift
//              takes both (for a link: the root width)
//   bits 8-11  the code's own length, where its extra bits start (for a link: its table's width)
//   bit 12     (code-length codes) repeat the previous length; bit 13 end of block; bit 14 link to a second-level table; bit 15 exceptional (end, link, or a
//              code with no symbol, which fails)
//   bits 16-30 literal byte, length base, distance base, code length, repeat base or link offset
//   bit 31     literal byte or code-length symbol
constexpr u32 kRepeatPrevious = 0x1000;  // code lengths: a repeat of the previous length, not of zero
constexpr u32 kEnd = 0x2000;
constexpr u32 kLink = 0x4000;
constexpr u32 kExceptional = 0x8000;
constexpr u32 kLiteral = 0x80000000u;
inline u32 EntryBits(u32 e) { return e & 0xFF; }
inline u32 EntryCodeBits(u32 e) { return (e >> 8) & 15; }
inline u32 EntrySymbol(u32 e) { return (e >> 16) & 0x7FFF; }
// A length or distance: its base plus the extra bits that follow its code in saved, the bit buffer as
// it was before the entry was consumed.
inline u32 EntryValue(u32 e, u64 saved) {
  return EntrySymbol(e) + static_cast<u32>((saved & ((1ull << EntryBits(e)) - 1)) >> EntryCodeBits(e));
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define INFLATE_HAS_BMI2_PATH 1
#endif

// EntryValue in the fast loop, for a length or distance entry (its flag bits are clear). With BMI2 the
// mask is one bzhi; the compiler does not find it on its own once the loop is inlined, and its intrinsic
// cannot be inlined into the shared loop body, hence the instruction written out. Shifts by the entry
// take its low 6 bits, which for these entries hold only the code length.
template <bool kBmi2>
inline u32 FastEntryValue(u32 e, u64 saved) {
#ifdef INFLATE_HAS_BMI2_PATH
  if (kBmi2) {
    u64 extra;
    __asm__("bzhi %q2, %1, %0" : "=r"(extra) : "r"(saved), "r"(static_cast<u64>(e)));
    return (e >> 16) + static_cast<u32>(extra >> ((e >> 8) & 63));
  }
#endif
  return EntryValue(e, saved);
}

constexpr u32 kLitRoot = 10;
constexpr u32 kDistRoot = 8;
constexpr u32 kLenRoot = 7;
constexpr u32 kLitTableSize = (1u << kLitRoot) + 2048;
constexpr u32 kDistTableSize = (1u << kDistRoot) + 1024;
constexpr u32 kLenTableSize = 1u << kLenRoot;

// Room a round of the fast loop needs: three literals and a longest match, plus the overshoot of its
// copy.
constexpr u64 kFastOutputRoom = 3 + 258 + 128;
// Input the fast loop needs: three 8-byte refills (the two of a round, and in the first round the one
// before the loop).
constexpr i64 kFastInputRoom = 24;
constexpr u64 kMaxOutput = kBytesMaxSize;

constexpr u16 kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr u8 kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr u16 kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr u8 kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const u8 kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum TableKind { kLitLenTable, kDistTable, kCodeLenTable, kTableKinds };

// An entry without its code length, which the table builder adds: everything else depends on the symbol
// alone, so it is worked out once, at compile time.
constexpr u32 EntryBase(TableKind kind, u32 sym) {
  switch (kind) {
    case kLitLenTable:
      if (sym < 256) return kLiteral | (sym << 16);
      if (sym == 256) return kExceptional | kEnd;
      if (sym <= 285) return (static_cast<u32>(kLengthBase[sym - 257]) << 16) | kLengthExtra[sym - 257];
      return kExceptional;  // 286 and 287 have codes in fixed blocks but are invalid
    case kDistTable:
      if (sym < 30) return (static_cast<u32>(kDistBase[sym]) << 16) | kDistExtra[sym];
      return kExceptional;  // 30 and 31 likewise
    case kCodeLenTable:
      if (sym < 16) return kLiteral | (sym << 16);
      if (sym == 16) return kRepeatPrevious | (3u << 16) | 2;
      if (sym == 17) return (3u << 16) | 3;
      return (11u << 16) | 7;
    default:
      return kExceptional;
  }
}

struct EntryBases {
  u32 of[kTableKinds][288];
};

constexpr EntryBases MakeEntryBases() {
  EntryBases b{};
  for (u32 kind = 0; kind < kTableKinds; ++kind)
    for (u32 sym = 0; sym < 288; ++sym) b.of[kind][sym] = EntryBase(static_cast<TableKind>(kind), sym);
  return b;
}

constexpr EntryBases kEntryBases = MakeEntryBases();

// The entry of a code of len bits: the length goes in where its extra bits start (bits 8-11) and is
// added to the extra bits' count that the base holds in the low byte, giving the bits to consume in all.
inline u32 WithCodeLength(u32 base, u32 len) { return base + (len << 8) + len; }

struct ByteReversal {
  u8 of[256];
};

constexpr ByteReversal MakeByteReversal() {
  ByteReversal r{};
  for (u32 b = 0; b < 256; ++b) {
    u32 v = 0;
    for (u32 k = 0; k < 8; ++k) v |= ((b >> k) & 1) << (7 - k);
    r.of[b] = static_cast<u8>(v);
  }
  return r;
}

constexpr ByteReversal kByteReversal = MakeByteReversal();

// The low len bits of code in reverse order. Each code is reversed on its own rather than stepped from
// the previous one, so the codes of a table do not form one chain of dependent operations.
inline u32 ReverseBits(u32 code, u32 len) {
  const u32 reversed16 = (static_cast<u32>(kByteReversal.of[code & 0xFF]) << 8) | kByteReversal.of[(code >> 8) & 0xFF];
  return reversed16 >> (16 - len);
}

inline void FillEntries(u32* table, u32 value, u32 n) {
  for (u32 i = 0; i < n; ++i) table[i] = value;
}

// Builds a decode table; false for an invalid code (as InflateBuildHuffman decides).
bool BuildTable(const u16* lengths, u32 count, TableKind kind, u32 root, u32* table, u32 capacity) {
  NInflateHuffman h;
  if (!InflateBuildCanonical(lengths, static_cast<i32>(count), &h)) return false;
  const u32* bases = kEntryBases.of[kind];
  const u32 rootSize = 1u << root;
  const u32 rootMask = rootSize - 1;

  // Root entries by doubling: once the codes of up to len bits are placed, the first 2^len entries are
  // final for them, and since an entry depends only on its low len bits, copying those entries upward
  // extends them to the next length. Entries no code reaches keep the initial refusal.
  table[0] = kExceptional;
  table[1] = kExceptional;
  u32 size = 2;
  const u32 direct = h.longest < root ? h.longest : root;
  const u16* sym = h.sorted;
  for (u32 len = 1; len <= direct; ++len) {
    if (len > 1) {
      memcpy(table + size, table, size * sizeof(u32));
      size *= 2;
    }
    const u32 n = h.counts[len];
    if (!n) continue;
    const u32 first = h.firstCodes[len];
    for (u32 i = 0; i < n; ++i) table[ReverseBits(first + i, len)] = WithCodeLength(bases[*sym++], len);
  }
  for (; size < rootSize; size *= 2) memcpy(table + size, table, size * sizeof(u32));

  if (h.longest <= root) return true;

  // Second-level tables: one per root prefix shared by longer codes, as wide as its longest code needs.
  // Canonical codes ascend when read left-aligned, so the codes that share a prefix are consecutive and
  // the last of them is the longest: one pass sizes the tables, a second fills them.
  u32 used = rootSize;
  u32 prefix = ~0u;
  u32 start = 0;
  for (u32 len = root + 1; len <= h.longest; ++len) {
    for (u32 i = 0; i < h.counts[len]; ++i) {
      const u32 top = (h.firstCodes[len] + i) >> (len - root);
      if (top != prefix) {
        prefix = top;
        start = used;
      }
      const u32 w = len - root;
      if (start + (1u << w) > capacity) return false;
      used = start + (1u << w);
      table[ReverseBits(top, root)] = kExceptional | kLink | (start << 16) | (w << 8) | root;
    }
  }
  FillEntries(table + rootSize, kExceptional, used - rootSize);
  for (u32 len = root + 1; len <= h.longest; ++len) {
    const u32 n = h.counts[len];
    if (!n) continue;
    const u32 sub = len - root;
    for (u32 i = 0; i < n; ++i) {
      const u32 rev = ReverseBits(h.firstCodes[len] + i, len);
      const u32 link = table[rev & rootMask];
      const u32 entry = WithCodeLength(bases[*sym++], sub);
      for (u32 r = rev >> root; r < (1u << EntryCodeBits(link)); r += 1u << sub) table[EntrySymbol(link) + r] = entry;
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

// The careful refill: a whole word while 8 bytes remain (as the fast loop does), then byte by byte,
// padding with zero bytes past the end so that decoding needs no bounds checks; Exhausted() tells when
// padding was actually consumed.
inline void RefillCareful(Inflater* s) {
  if (s->inEnd - s->in >= 8) {
    u64 word;
    memcpy(&word, s->in, 8);
    s->bits |= word << s->count;
    s->in += (63 - s->count) >> 3;
    s->count |= 56;
    return;
  }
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

// Looks up and consumes one code with its extra bits; saved receives the bit buffer as it was before
// them, for EntryValue. The caller has made sure enough bits are buffered.
inline u32 Decode(Inflater* s, const u32* table, u32 root, u64* saved) {
  u32 e = table[s->bits & ((1u << root) - 1)];
  if (e & kLink) {
    Consume(s, root);
    e = table[EntrySymbol(e) + (s->bits & ((1u << EntryCodeBits(e)) - 1))];
  }
  *saved = s->bits;
  Consume(s, EntryBits(e));
  return e;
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

// Back-reference copy when the room is known; may write up to 127 bytes past the end of the match. A
// match that does not overlap itself copies its first 40 bytes unconditionally, since most matches are
// shorter, which spares a branch that is hard to predict; one that overlaps itself with a period below
// 128 bytes repeats the period without reading back what it writes.
inline void CopyMatchFast(u8* dst, u32 dist, u32 len) {
  const u8* src = dst - dist;
  u8* end = dst + len;
  if (dist >= len || dist >= 128) {
    // The first 40 bytes need no byte of this copy (past the match end they are overshoot): all loads
    // go first, so that none waits for a store of this copy that it overlaps only in part, which the
    // processor cannot forward.
    u64 first[5];
    for (int k = 0; k < 5; ++k) memcpy(&first[k], src + 8 * k, 8);
    for (int k = 0; k < 5; ++k) memcpy(dst + 8 * k, &first[k], 8);
    if (len > 40) {
      dst += 40;
      src += 40;
      do {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
        dst += 16;
        src += 16;
      } while (dst < end);
    }
  } else if (dist >= 64) {
    CopyLongPeriod(dst, dist, end);
  } else if (dist >= 8) {
    CopyPeriod(dst, dist, end);
  } else {
    CopyShortPeriod(dst, dist, end);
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

// The fast loop: runs while there is input for three whole-word refills and room for any round, so
// nothing is checked per byte. The state lives in locals because every output byte store could alias
// the record's fields. Always inlined into its two builds below.
template <bool kBmi2>
__attribute__((always_inline)) inline FastResult FastLoopBody(Inflater* s, const u32* lit, const u32* dist) {
  const u8* in = s->in;
  const u8* const inEnd = s->inEnd;
  u64 bits = s->bits;
  // Only the low byte of count is kept exact: whole entries are subtracted from it, which spares
  // extracting their bit counts, and the garbage above never reaches the low byte.
  u32 count = s->count;
  u8* const outStart = s->out;
  u8* out = outStart + s->produced;
  u8* const outLimit = outStart + (s->capacity - kFastOutputRoom);  // capacity is above the room here
  const u32 litMask = (1u << kLitRoot) - 1;
  const u32 distMask = (1u << kDistRoot) - 1;
  FastResult result = kFastStopped;

  // Loads 8 bytes, keeps the whole bytes that fit and advances the input by exactly those; the rest is
  // loaded again next time. The low bits, and so any entry already looked up, stay as they are.
  auto refill = [&]() {
    u64 word;
    memcpy(&word, in, 8);
    bits |= word << (count & 63);
    in += 7 - ((count >> 3) & 7);
    count |= 56;
  };
  // Takes an entry (or a bit count): its low byte is the bits to consume.
  auto consume = [&](u32 entry) {
    bits >>= entry & 63;
    count -= entry;
  };

  // The next literal/length entry is looked up as soon as the bits of the current code are gone, before
  // the current one's output is written, so that the chain of lookups never waits for stores or copies.
  // A round is up to three literals, or a match, or one or two literals and then a match: literals
  // followed by a match are common in every kind of data, and going round the loop between them would
  // cost a refill and the loop's checks. Bit budget: a refill leaves at least 56 bits. The round's first
  // code takes at most 15 (with a second-level lookup), further literals and a length that follows them
  // come from the root table (at most 10, and 15 with the length's extra bits), so three literals and the
  // next lookup take at most 45 bits and three literals and a length at most 50; a length alone takes at
  // most 20. Before the distance at least 28 bits are made sure of (its longest code with extra bits),
  // and each round ends with a refill for the next one. At most two refills per round, each advancing
  // by at most 7 bytes, plus the one before the loop.
  if (inEnd - in < kFastInputRoom || out > outLimit) return kFastStopped;
  const u8* const inLast = inEnd - kFastInputRoom;
  refill();
  u32 e = lit[bits & litMask];
  for (;;) {
    if (e & kExceptional) {
      if (e & kLink) {
        consume(kLitRoot);
        e = lit[EntrySymbol(e) + (bits & ((1u << EntryCodeBits(e)) - 1))];
      }
      if (e & kExceptional) {
        if (e & kEnd) {
          consume(e);
          result = kFastEnd;
        } else {
          result = kFastError;
        }
        break;
      }
    }
    u64 saved = bits;
    consume(e);
    if (e & kLiteral) {
      u32 byte = e >> 16;
      e = lit[bits & litMask];
      *out++ = static_cast<u8>(byte);
      if (e & kLiteral) {
        consume(e);
        byte = e >> 16;
        e = lit[bits & litMask];
        *out++ = static_cast<u8>(byte);
        // A third literal without a branch, since whether the code after two literals is one more is
        // hard to predict: the next entry is looked up as if this one were a literal, and selected
        // only if it is; otherwise nothing is consumed, and the byte written lands where the next
        // output goes, which overwrites it.
        const bool isLiteral = (e & kLiteral) != 0;
        const u64 after = bits >> (e & 63);
        const u32 next = lit[after & litMask];
        *out = static_cast<u8>(e >> 16);
        out += isLiteral;
        count -= isLiteral ? e : 0;
        bits = isLiteral ? after : bits;
        e = isLiteral ? next : e;
      }
      // A literal (after three), an end of block or a long code start the next round; a length whose
      // code is in the root table goes on to its match here.
      if (e & (kLiteral | kExceptional)) {
        refill();
        if (in > inLast || out > outLimit) break;
        continue;
      }
      saved = bits;
      consume(e);
    }
    const u32 len = FastEntryValue<kBmi2>(e, saved);
    if ((count & 0xFF) < 28) refill();
    u32 d = dist[bits & distMask];
    if (d & kExceptional) {
      if (!(d & kLink)) {
        result = kFastError;
        break;
      }
      consume(kDistRoot);
      d = dist[EntrySymbol(d) + (bits & ((1u << EntryCodeBits(d)) - 1))];
      if (d & kExceptional) {
        result = kFastError;
        break;
      }
    }
    saved = bits;
    consume(d);
    const u32 distance = FastEntryValue<kBmi2>(d, saved);
    refill();
    e = lit[bits & litMask];
    if (distance > static_cast<u64>(out - outStart)) {
      result = kFastError;
      break;
    }
    CopyMatchFast(out, distance, len);
    out += len;
    if (in > inLast || out > outLimit) break;
  }
  s->in = in;
  s->bits = bits;
  s->count = count & 0xFF;
  s->produced = static_cast<u64>(out - outStart);
  return result;
}

FastResult FastLoopPlain(Inflater* s, const u32* lit, const u32* dist) { return FastLoopBody<false>(s, lit, dist); }

#ifdef INFLATE_HAS_BMI2_PATH
// With BMI2 the bit buffer's variable shifts and masks are one instruction each, which shortens the
// chain from one code's lookup to the next.
__attribute__((target("bmi2"))) FastResult FastLoopBmi2(Inflater* s, const u32* lit, const u32* dist) {
  return FastLoopBody<true>(s, lit, dist);
}
#endif

using FastLoopFn = FastResult (*)(Inflater*, const u32*, const u32*);

FastLoopFn ChooseFastLoop() {
#ifdef INFLATE_HAS_BMI2_PATH
  if (HasCpuFeature(kCpuBmi2)) return FastLoopBmi2;
#endif
  return FastLoopPlain;
}

// Decodes one block's codes up to its end-of-block code.
bool DecodeCodes(Inflater* s, const u32* lit, const u32* dist) {
  const FastLoopFn fastLoop = ChooseFastLoop();
  for (;;) {
    // Near the end of the input the fast loop cannot run; the rest goes by careful steps alone.
    if (s->capacity >= kFastOutputRoom && s->inEnd - s->in >= kFastInputRoom) {
      FastResult r = fastLoop(s, lit, dist);
      if (r == kFastEnd) return true;
      if (r == kFastError) return false;
    }

    // Careful step: one symbol, with bounds and growth checked.
    RefillCareful(s);
    u64 saved;
    u32 e = Decode(s, lit, kLitRoot, &saved);
    if (e & kLiteral) {
      if (Exhausted(s) || !Grow(s, 1)) return false;
      s->out[s->produced++] = static_cast<u8>(e >> 16);
      continue;
    }
    if (e & kExceptional) return (e & kEnd) && !Exhausted(s);
    u32 len = EntryValue(e, saved);
    RefillCareful(s);
    u32 d = Decode(s, dist, kDistRoot, &saved);
    if (d & kExceptional) return false;
    u32 distance = EntryValue(d, saved);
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
  const u32 total = nlit + ndist;
  u32 i = 0;
  u32 previous = 16;  // no length yet: repeating it fails
  while (i < total) {
    // A refill holds four codes with their repeat bits (at most 7 + 7 bits each); running into the
    // padding past the input is found once per refill. The buffer lives in a local meanwhile.
    RefillCareful(s);
    u64 bits = s->bits;
    u32 count = s->count;
    for (int k = 0; k < 4; ++k) {
      const u32 e = clTable[bits & ((1u << kLenRoot) - 1)];
      const u64 saved = bits;
      bits >>= EntryBits(e);
      count -= EntryBits(e);
      if (__builtin_expect((e & kLiteral) != 0, 1)) {
        // Most lengths come one by one.
        previous = EntrySymbol(e);
        lengths[i++] = static_cast<u16>(previous);
        if (i >= total) break;
        continue;
      }
      if (e & kExceptional) return false;
      const u32 repeat = EntryValue(e, saved);
      u32 value = 0;
      if (e & kRepeatPrevious) {
        if (previous > 15) return false;
        value = previous;
      }
      if (i + repeat > total) return false;
      for (u32 r = 0; r < repeat; ++r) lengths[i++] = static_cast<u16>(value);
      previous = value;
      if (i >= total) break;
    }
    s->bits = bits;
    s->count = count;
    if (Exhausted(s)) return false;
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
