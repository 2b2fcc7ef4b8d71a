/*
 * Encodes bytes as padded Base64 text. Base64EncodeData sizes the output up front, lets Encode12
 * handle blocks of 12 bytes when the input is long enough and the processor has SSSE3, then
 * finishes with a scalar loop and a padded tail. The stages share the input index i and the output
 * index k, so each continues where the previous one stopped.
 */
#include "NBase64.h"

#include <tmmintrin.h>

#include "NCpuFeatures.h"

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Twelve input bytes to sixteen characters: spread each 3-byte group over 4 lanes, cut out the 6-bit
// indices with multiplies, then map the index ranges to ASCII with one byte shuffle.
__attribute__((target("ssse3"))) static void Encode12(const u8* in, char* out) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  // Each lane receives its group's bytes in the order 1, 0, 2, 1, so either 16-bit half holds all
  // the bits of two indices.
  v = _mm_shuffle_epi8(v, _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
  __m128i t0 = _mm_and_si128(v, _mm_set1_epi32(0x0FC0FC00));
  __m128i t1 = _mm_mulhi_epu16(t0, _mm_set1_epi32(0x04000040));
  __m128i t2 = _mm_and_si128(v, _mm_set1_epi32(0x003F03F0));
  __m128i t3 = _mm_mullo_epi16(t2, _mm_set1_epi32(0x01000010));
  __m128i indices = _mm_or_si128(t1, t3);
  // Picks the slot in offsets: 26..51 give 0, 52..63 give 1..12, and 0..25 are moved from 0 to 13
  // below. Index 62 gives 11, the slot of '+' - 62.
  __m128i range = _mm_subs_epu8(indices, _mm_set1_epi8(51));
  __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), indices);
  range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), indices);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
}

NString Base64EncodeData(const void* data, i32 n) {
  NString out = StringNull();
  // The limit keeps the length within i32: 0x5FFFFFFB bytes give 0x7FFFFFFC characters.
  if (!data || n <= 0 || n > 0x5FFFFFFB) return out;
  i32 length = (n + 2) / 3 * 4;
  char* o = StringGetBuffer(&out, length);
  if (!o) return StringNull();
  const u8* p = static_cast<const u8*>(data);
  i32 i = 0, k = 0;
  if (n > 15 && HasCpuFeature(kCpuSsse3)) {
    // Encode12 loads 16 bytes although it uses 12, so at least 16 must remain or it would read
    // past the input.
    for (; n - i > 15; i += 12, k += 16) Encode12(p + i, o + k);
  }
  for (; n - i >= 3; i += 3, k += 4) {
    u32 v = (static_cast<u32>(p[i]) << 16) | (static_cast<u32>(p[i + 1]) << 8) | p[i + 2];
    o[k] = kAlphabet[v >> 18];
    o[k + 1] = kAlphabet[(v >> 12) & 63];
    o[k + 2] = kAlphabet[(v >> 6) & 63];
    o[k + 3] = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    o[k] = kAlphabet[p[i] >> 2];
    // The two leftover bits become the high bits of the second index: 0x4D gives 19 and 16, hence
    // "TQ==".
    o[k + 1] = kAlphabet[(p[i] & 3) << 4];
    o[k + 2] = o[k + 3] = '=';
    k += 4;
  } else if (n - i == 2) {
    u32 v = (static_cast<u32>(p[i]) << 8) | p[i + 1];
    o[k] = kAlphabet[v >> 10];
    o[k + 1] = kAlphabet[(v >> 4) & 63];
    o[k + 2] = kAlphabet[(v & 15) << 2];
    o[k + 3] = '=';
    k += 4;
  }
  StringSetLength(&out, k);
  return out;
}

NString Base64Encode(const NByteArray* bytes) {
  return Base64EncodeData(BytesData(bytes), static_cast<i32>(BytesSize(bytes)));
}
