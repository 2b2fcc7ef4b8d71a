#include "net/NHpackHuffman.h"

#include "net/NHpackTables.h"

namespace {

// The code is canonical (codes of one length are consecutive, in symbol order), so each length keeps only
// its first code, its count and where its symbols start in the list sorted by length. A first look at
// the top 9 bits settles the short codes, which carry nearly all header text, in one step. The tables
// are computed by the compiler, so there is nothing to build or lock at run time.
constexpr int kFastBits = 9;

struct HuffmanDecodeTables {
  u32 firstCode[31];
  u16 count[31];
  u16 start[31];
  u8 symbols[256];
  u16 fast[1 << kFastBits];  // symbol | length << 8, 0 when the code is longer than kFastBits
};

constexpr HuffmanDecodeTables BuildDecodeTables() {
  HuffmanDecodeTables t{};
  u16 at = 0;
  for (int len = 5; len <= 30; ++len) {
    t.start[len] = at;
    for (int s = 0; s < 256; ++s) {
      if (kHuffmanCodes[s].length != len) continue;
      if (t.count[len] == 0) t.firstCode[len] = kHuffmanCodes[s].code;
      ++t.count[len];
      t.symbols[at++] = static_cast<u8>(s);
    }
  }
  for (int s = 0; s < 256; ++s) {
    int len = kHuffmanCodes[s].length;
    if (len > kFastBits) continue;
    u32 base = kHuffmanCodes[s].code << (kFastBits - len);
    for (u32 i = 0; i < (1u << (kFastBits - len)); ++i) t.fast[base + i] = static_cast<u16>(s | len << 8);
  }
  return t;
}

constexpr HuffmanDecodeTables kDecode = BuildDecodeTables();

constexpr bool CodesAreCanonical() {
  for (int len = 5; len <= 30; ++len)
    for (int i = 0; i < kDecode.count[len]; ++i)
      if (kHuffmanCodes[kDecode.symbols[kDecode.start[len] + i]].code != kDecode.firstCode[len] + i) return false;
  return true;
}
static_assert(CodesAreCanonical(), "the decoder relies on consecutive codes within a length");

// Longer codes: the lengths above the first look, each compared as a range of consecutive codes. 0 when no code of
// at most `avail` bits matches.
inline int MatchSlow(u64 acc, int avail, u8* symbol) {
  int top = avail < 30 ? avail : 30;
  for (int len = kFastBits + 1; len <= top; ++len) {
    u32 c = static_cast<u32>(acc >> (64 - len));
    u32 k = c - kDecode.firstCode[len];
    if (kDecode.count[len] && k < kDecode.count[len]) {
      *symbol = kDecode.symbols[kDecode.start[len] + k];
      return len;
    }
  }
  return 0;
}

}  // namespace

u32 HuffmanEncodedLength(const u8* text, u32 n) {
  u64 bits = 0;
  for (u32 i = 0; i < n; ++i) bits += kHuffmanCodes[text[i]].length;
  return static_cast<u32>((bits + 7) / 8);
}

void HuffmanEncodeInto(const u8* text, u32 n, u8* out) {
  u64 acc = 0;  // right-aligned pending bits
  int bits = 0;
  for (u32 i = 0; i < n; ++i) {
    const NHuffmanSymbolCode& c = kHuffmanCodes[text[i]];
    acc = acc << c.length | c.code;
    bits += c.length;
    while (bits >= 8) {
      bits -= 8;
      *out++ = static_cast<u8>(acc >> bits);
    }
  }
  if (bits > 0) *out = static_cast<u8>(acc << (8 - bits) | (0xFFu >> bits));
}

NByteArray HuffmanEncode(const u8* text, u32 n) {
  u32 size = HuffmanEncodedLength(text, n);
  NByteArray out = BytesSized(size, false);
  if (BytesSize(&out) != size) {
    BytesRelease(&out);
    return out;
  }
  if (size) HuffmanEncodeInto(text, n, BytesChars(&out));
  return out;
}

bool HuffmanDecode(const u8* in, u32 n, u8* out, u32 room, u32* outLength) {
  u64 acc = 0;  // left-aligned: the oldest bit is bit 63
  int avail = 0;
  u32 pos = 0, written = 0;
  for (;;) {
    if (n - pos >= 8) {
      // Whole bytes up to 63 bits; the bits loaded beyond `avail` are the next input bits, loaded again
      // at the same place by the next refill.
      u64 w = 0;
      for (int i = 0; i < 8; ++i) w = w << 8 | in[pos + i];
      acc |= w >> avail;
      pos += static_cast<u32>((63 - avail) >> 3);
      avail |= 56;
    } else {
      while (avail <= 56 && pos < n) {
        acc |= static_cast<u64>(in[pos++]) << (56 - avail);
        avail += 8;
      }
    }
    if (avail == 0) break;
    if (avail >= 30) {
      // Every code fits in what is loaded, so a miss is the end-of-string code or worse.
      do {
        u16 f = kDecode.fast[acc >> (64 - kFastBits)];
        u8 symbol = static_cast<u8>(f);
        int len = f >> 8;
        if (!f && !(len = MatchSlow(acc, 30, &symbol))) return false;
        if (written >= room) return false;
        out[written++] = symbol;
        acc <<= len;
        avail -= len;
      } while (avail >= 30);
      continue;
    }
    // The last bits of the input: a code must fit in them, else only padding may remain.
    u8 symbol = 0;
    int len = 0;
    u16 f = kDecode.fast[acc >> (64 - kFastBits)];
    if (f && (f >> 8) <= avail) {
      len = f >> 8;
      symbol = static_cast<u8>(f);
    } else if (!f) {
      len = MatchSlow(acc, avail, &symbol);
    }
    if (len == 0) {
      // At most 7 bits, all ones.
      if (pos < n || avail > 7) return false;
      u64 mask = ~0ull << (64 - avail);
      if ((acc & mask) != mask) return false;
      break;
    }
    if (written >= room) return false;
    out[written++] = symbol;
    acc <<= len;
    avail -= len;
  }
  *outLength = written;
  return true;
}
