/*
 * Converts text between UTF-8 and UTF-16 and checks, encodes or cuts UTF-8. Both directions get a
 * buffer sized for the worst case, fill it, then set the real length. Vector steps take runs of
 * ASCII and three-byte sequences, and whatever they decline falls through to scalar code, so they
 * change the speed and not the result. Utf8ToUtf16 ends in DecodeStrict, while WellFormedUtf8 uses
 * Utf8DecodeChar, which steps over ill-formed input one byte at a time.
 */
#include "NUtfConvert.h"

#include <immintrin.h>
#include <string.h>

#include "NCpuFeatures.h"

namespace {

const u32 kReplacement = 0xFFFD;

bool PlainAsciiUnits16(const wchar16* p) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  __m128i limit = _mm_set1_epi16(0x7F);
  // Units in 1..0x7F: not zero, and no bit above 0x7F (compare as unsigned via saturation).
  __m128i overA = _mm_subs_epu16(a, limit), overB = _mm_subs_epu16(b, limit);
  __m128i zeroA = _mm_cmpeq_epi16(a, _mm_setzero_si128()), zeroB = _mm_cmpeq_epi16(b, _mm_setzero_si128());
  __m128i bad = _mm_or_si128(_mm_or_si128(overA, overB), _mm_or_si128(zeroA, zeroB));
  // A good unit leaves zero in both tests: 0x41 saturates to 0 and is not zero itself, while 0xE9
  // leaves 0x6A. All 16 bytes of bad must be zero for the full mask.
  return _mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) == 0xFFFF;
}

bool IsContinuation(u8 b) { return (b & 0xC0) == 0x80; }

// The allowed range of the second byte of a sequence, by its lead (the well-formed UTF-8 table).
bool SecondByteRange(u8 lead, u8* low, u8* high, i32* length) {
  *low = 0x80;
  *high = 0xBF;
  // Leads 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which take
  // one byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    *length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    *length = 3;
    // E0 A0 80 is U+0800, the first value that needs three bytes, and ED 9F BF is U+D7FF, the last
    // before the surrogates.
    if (lead == 0xE0) *low = 0xA0;
    if (lead == 0xED) *high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    *length = 4;
    // F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF, so these limits shut out overlong forms
    // and values past the end of Unicode.
    if (lead == 0xF0) *low = 0x90;
    if (lead == 0xF4) *high = 0x8F;
  } else {
    return false;
  }
  return true;
}

// Decodes one sequence strictly; returns the bytes consumed (the maximal ill-formed subpart on error).
i32 DecodeStrict(const u8* p, i32 left, u32* cp) {
  u8 low, high;
  i32 length;
  *cp = kReplacement;
  if (!SecondByteRange(p[0], &low, &high, &length)) return 1;
  if (left < 2 || p[1] < low || p[1] > high) return 1;
  i32 i = 2;
  while (i < length && i < left && IsContinuation(p[i])) ++i;
  // A sequence broken after valid bytes is consumed as one unit: E2 82 followed by 'A' returns 2,
  // giving one U+FFFD, and the 'A' is decoded next.
  if (i < length) return i;
  // The shift keeps the lead's payload bits: for length 3, 0xFF >> 4 is 0x0F.
  u32 v = p[0] & (0xFF >> (length + 1));
  for (i32 k = 1; k < length; ++k) v = (v << 6) | (p[k] & 0x3F);
  *cp = v;
  return length;
}

i32 PutUtf16(wchar16* out, u32 cp) {
  if (cp < 0x10000) {
    out[0] = static_cast<wchar16>(cp);
    return 1;
  }
  // U+1F600 becomes 0xF600; its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give
  // 0xDE00.
  cp -= 0x10000;
  out[0] = static_cast<wchar16>(0xD800 + (cp >> 10));
  out[1] = static_cast<wchar16>(0xDC00 + (cp & 0x3FF));
  return 2;
}

// Runs of well-formed three-byte sequences (CJK text), four a step: gathers each sequence's bytes into a
// 32-bit lane, checks the lead and continuation bits, the overlong and surrogate ranges, and stores the
// four units. Stops before the first step that is not four such sequences; returns the bytes consumed
// and adds the units to *k.
__attribute__((target("ssse3"))) i32 ThreeByteRun(const u8* p, i32 n, wchar16* w, i32* k) {
  // Puts the lead in bits 16 to 23 of its lane, so E4 B8 AD becomes 0x00E4B8AD. Masking and
  // shifting then join 0x4000, 0x0E00 and 0x2D into U+4E2D.
  const __m128i gather = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i narrow = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  i32 i = 0, out = *k;
  // Each step loads 16 bytes but uses only 12, so it needs 16 left to stay inside the input.
  while (n - i >= 16) {
    __m128i t = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), gather);
    __m128i form = _mm_cmpeq_epi32(_mm_and_si128(t, _mm_set1_epi32(0x00F0C0C0)), _mm_set1_epi32(0x00E08080));
    __m128i cp = _mm_or_si128(_mm_or_si128(_mm_and_si128(t, _mm_set1_epi32(0x3F)),
                                           _mm_srli_epi32(_mm_and_si128(t, _mm_set1_epi32(0x3F00)), 2)),
                              _mm_srli_epi32(_mm_and_si128(t, _mm_set1_epi32(0x0F0000)), 4));
    __m128i overlong = _mm_cmplt_epi32(cp, _mm_set1_epi32(0x800));
    __m128i surrogate = _mm_cmpeq_epi32(_mm_and_si128(cp, _mm_set1_epi32(0xF800)), _mm_set1_epi32(0xD800));
    // All four lanes must pass; a single bad one leaves the whole step to the caller's scalar
    // code.
    if (_mm_movemask_epi8(_mm_andnot_si128(_mm_or_si128(overlong, surrogate), form)) != 0xFFFF) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w + out), _mm_shuffle_epi8(cp, narrow));
    i += 12;
    out += 4;
  }
  *k = out;
  return i;
}

}  // namespace

NWString Utf8ToUtf16(const void* bytes, i32 n) {
  NWString out = WStringNull();
  if (!bytes || n <= 0 || n > 0x7FFFFFFE || n > kWStringMaxLength) return out;
  // One unit per byte is enough: sequences of one to three bytes give one unit, four bytes give
  // two, and an ill-formed part of at least one byte gives one U+FFFD.
  wchar16* w = WStringGetBuffer(&out, n);
  if (!w) return WStringNull();
  const u8* p = static_cast<const u8*>(bytes);
  const bool ssse3 = HasCpuFeature(kCpuSsse3);
  i32 i = 0, k = 0;
  while (i < n) {
    u8 b = p[i];
    if (b < 0x80) {
      if (n - i >= 16) {
        // Widen 16 bytes at once and keep the ASCII run they start with (the units never outrun the
        // bytes, so the 16 units fit); a run of 0 means a NUL here.
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + k), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + k + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
        u32 stop = static_cast<u32>(_mm_movemask_epi8(v)) |
                   static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
        if (stop == 0) {
          // A whole block: the next position does not wait for the mask, so loads run ahead.
          i += 16;
          k += 16;
          continue;
        }
        // The lowest set bit is the length of the good run: "abc" before 0xC3 sets bit 3, so run
        // is 3. The units stored beyond it are overwritten later or cut off by the final length.
        i32 run = __builtin_ctz(stop);
        if (run == 0) break;
        i += run;
        k += run;
        continue;
      }
      if (b == 0) break;
      w[k++] = b;
      ++i;
      continue;
    }
    // Well-formed two- and three-byte sequences (Latin, Greek, Cyrillic; CJK) without the table walk; a
    // three-byte value below U+0800 (overlong) or in the surrogate range goes to the strict decoder.
    if (ssse3 && (b & 0xF0) == 0xE0 && n - i >= 16) {
      i32 used = ThreeByteRun(p + i, n - i, w, &k);
      i += used;
      // Zero means the first step held something other than four valid sequences; going on to the
      // scalar code keeps the loop moving.
      if (used) continue;
    }
    // Three bytes left let c1 and c2 be read without further bounds checks. A shorter tail goes to
    // DecodeStrict, which checks what is left.
    if (n - i >= 3) {
      u32 c1 = p[i + 1], c2 = p[i + 2];
      if (b >= 0xC2 && b <= 0xDF && (c1 & 0xC0) == 0x80) {
        w[k++] = static_cast<wchar16>(((b & 0x1Fu) << 6) | (c1 & 0x3F));
        i += 2;
        continue;
      }
      // Tests both continuation bytes in one comparison, the second one's top bits moved up by
      // eight.
      if ((b & 0xF0) == 0xE0 && ((c1 & 0xC0) | ((c2 & 0xC0) << 8)) == 0x8080) {
        u32 cp = ((b & 0x0Fu) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F);
        if (cp >= 0x800 && (cp & 0xF800) != 0xD800) {
          w[k++] = static_cast<wchar16>(cp);
          i += 3;
          continue;
        }
      }
    }
    u32 cp;
    // DecodeStrict consumes at least one byte even on error, so the loop always ends.
    i += DecodeStrict(p + i, n - i, &cp);
    k += PutUtf16(w + k, cp);
  }
  WStringSetLength(&out, k);
  if (k == 0) WStringRelease(&out);
  return out;
}

NWString Utf8ToWide(const NString* s) {
  i32 n = StringLength(s);
  if (memchr(StringData(s), 0, static_cast<size_t>(n))) return WStringNull();
  return Utf8ToUtf16(StringData(s), n);
}

bool Utf16ToUtf8Into(NString* out, const wchar16* units, u32 byteCount) {
  u64 limit = units ? byteCount / 2 : 0;
  u64 count = 0, size = 0;
  // Sizing pass, an upper bound: each surrogate counts 3, so a pair reserves 6 bytes but writes 4,
  // and a lone one needs exactly 3 for U+FFFD.
  for (; count < limit && units[count]; ++count) size += units[count] < 0x80 ? 1 : units[count] < 0x800 ? 2 : 3;
  // A size too large for an i32 length is turned into 0 and takes the same failure path as an
  // empty text.
  if (size > 0x7FFFFFFE) size = 0;
  char* o = size ? StringGetBuffer(out, static_cast<i32>(size)) : nullptr;
  if (!o) {
    StringClear(out);
    return false;
  }
  u8* q = reinterpret_cast<u8*>(o);
  u64 i = 0;
  i32 k = 0;
  while (i < count) {
    if (count - i >= 16 && PlainAsciiUnits16(units + i)) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
      // Unsigned saturation leaves 1 to 0x7F unchanged, and the sizing pass reserved at least one
      // byte for each of these 16 units.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + k), _mm_packus_epi16(a, b));
      i += 16;
      k += 16;
      continue;
    }
    u32 u = units[i++];
    if (u >= 0xD800 && u <= 0xDBFF && i < count && units[i] >= 0xDC00 && units[i] <= 0xDFFF) {
      // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200, which is U+1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i++] - 0xDC00u);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = kReplacement;
    }
    // Surrogates were paired or replaced above, so the encoder cannot return 0 and drop a
    // character here.
    k += Utf8EncodeChar(u, q + k);
  }
  StringSetLength(out, k);
  return true;
}

NString Utf16ToUtf8(const wchar16* units, u32 byteCount) {
  NString out = StringNull();
  if (!Utf16ToUtf8Into(&out, units, byteCount)) StringRelease(&out);
  return out;
}

bool Utf16ExactInUtf8(const wchar16* units, u32 byteCount) {
  u32 count = byteCount / 2;
  if (count > 0 && !units) return false;
  for (u32 i = 0; i < count; ++i) {
    u32 u = units[i];
    // Pairs are skipped whole below, so a low surrogate met here has no high one before it.
    if (u == 0 || (u >= 0xDC00 && u <= 0xDFFF)) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

NString WideToUtf8(const NWString* ws) {
  return Utf16ToUtf8(WStringData(ws), static_cast<u32>(WStringLength(ws)) * 2u);
}

i32 Utf8DecodeChar(const void* bytes, i32 n, u32* codePoint) {
  u32 dummy;
  if (!codePoint) codePoint = &dummy;
  *codePoint = 0;
  if (!bytes || n <= 0) return 0;
  const u8* p = static_cast<const u8*>(bytes);
  u8 b = p[0];
  *codePoint = kReplacement;
  if (b < 0x80) {
    *codePoint = b;
    return 1;
  }
  i32 length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  // Unlike DecodeStrict, a cut sequence returns 1 here, whatever number of its bytes were valid.
  if (length == 0 || n < length) return 1;
  u32 v = b & (0xFF >> (length + 1));
  for (i32 k = 1; k < length; ++k) {
    if (!IsContinuation(p[k])) return 1;
    v = (v << 6) | (p[k] & 0x3F);
  }
  // The ranges are checked on the finished value: C0 80 decodes to 0 with length 2 and is refused
  // as overlong.
  bool ok = (length == 2 && v >= 0x80) || (length == 3 && v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) ||
            (length == 4 && v >= 0x10000 && v <= 0x10FFFF);
  if (!ok) return 1;
  *codePoint = v;
  return length;
}

i32 Utf8EncodeChar(u32 cp, void* out) {
  if (!out) return 0;
  u8* o = static_cast<u8*>(out);
  if (cp < 0x80) {
    o[0] = static_cast<u8>(cp);
    return 1;
  }
  if (cp < 0x800) {
    o[0] = static_cast<u8>(0xC0 | (cp >> 6));
    o[1] = static_cast<u8>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp <= 0xFFFF) {
    // U+20AC splits into 2, 2 and 0x2C, giving E2 82 AC.
    o[0] = static_cast<u8>(0xE0 | (cp >> 12));
    o[1] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
    o[2] = static_cast<u8>(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp <= 0x10FFFF) {
    o[0] = static_cast<u8>(0xF0 | (cp >> 18));
    o[1] = static_cast<u8>(0x80 | ((cp >> 12) & 0x3F));
    o[2] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
    o[3] = static_cast<u8>(0x80 | (cp & 0x3F));
    return 4;
  }
  o[0] = 0;
  return 0;
}

i32 CopyUtf8Bounded(char* destination, i32 size, const char* text) {
  if (!destination || size < 1) return 0;
  if (!text) {
    destination[0] = 0;
    return 0;
  }
  i32 n = 0;
  while (n < size - 1 && text[n]) ++n;
  if (text[n] != 0) {
    // Cut: find the lead byte of the last sequence and drop it only when it is incomplete.
    const u8* p = reinterpret_cast<const u8*>(text);
    // Steps back over at most three continuation bytes, the most a sequence can have, so that
    // start - 1 is the lead.
    i32 start = n;
    while (start > 0 && IsContinuation(p[start - 1]) && n - start < 3) --start;
    if (start > 0) {
      u8 b = p[start - 1];
      i32 need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      // With size 5 and the bytes 61 62 E2 82 AC, n is 4 and the lead at 2 needs 3 bytes, reaching
      // 5, so n drops to 2.
      if (b >= 0xC0 && start - 1 + need > n) n = start - 1;
    }
  }
  memcpy(destination, text, static_cast<size_t>(n));
  destination[n] = 0;
  return n;
}

NString WellFormedUtf8(NString text) {
  const char* p = StringData(&text);
  i32 n = StringLength(&text), at = 0;
  bool clean = true;
  while (at < n && clean) {
    u32 cp;
    i32 used = Utf8DecodeChar(p + at, n - at < 4 ? n - at : 4, &cp);
    // A genuine U+FFFD in the text uses three bytes; only a length of 1 marks an error.
    clean = used > 0 && !(cp == 0xFFFD && used == 1);
    at += used > 0 ? used : 1;
  }
  // Well-formed text goes back as it came, with the caller's reference and without a copy.
  if (clean) return text;
  NString out = StringNull();
  StringReserve(&out, n + 16);
  for (at = 0; at < n;) {
    u32 cp;
    i32 used = Utf8DecodeChar(p + at, n - at < 4 ? n - at : 4, &cp);
    if (used <= 0) used = 1;
    if (cp == 0xFFFD && used == 1) StringAppendCStr(&out, "\xEF\xBF\xBD");
    else StringAppendData(&out, p + at, used);
    at += used;
  }
  // Released only now because p points into its characters throughout the loop.
  StringRelease(&text);
  return out;
}
