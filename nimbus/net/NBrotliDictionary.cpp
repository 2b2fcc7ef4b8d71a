#include "NBrotliDictionary.h"

#include <string.h>

const u8 kBrotliDictionaryBits[kBrotliMaxWordLength + 1] = {0,  0,  0,  0, 10, 10, 11, 11, 10, 10, 10, 10, 10,
                                                             9,  9,  8,  7, 7,  8,  7,  7,  6,  6,  5,  5};
const u32 kBrotliDictionaryOffset[kBrotliMaxWordLength + 1] = {
    0,     0,     0,     0,     0,     4096,  9216,  21504, 35840, 44032,  53248,  63488,  74752,
    87040, 93696, 100864, 104704, 106752, 108928, 113536, 115968, 118528, 119872, 121280, 122016};

namespace {

// Uppercases one UTF-8 character the way the format does: ASCII letters change case, a two-byte
// character flips bit 5 of its second byte, a longer one flips the third byte with 5; a flip that would
// fall past the word's end is not made. Returns the bytes the character takes.
int ToUpper(u8* p, int left) {
  if (p[0] < 0xC0) {
    if (p[0] >= 'a' && p[0] <= 'z') p[0] ^= 0x20;
    return 1;
  }
  if (p[0] < 0xE0) {
    if (left > 1) p[1] ^= 0x20;
    return 2;
  }
  if (left > 2) p[2] ^= 5;
  return 3;
}

}  // namespace

int BrotliTransformWord(u8* out, const u8* word, int length, int transform) {
  const u8* t = kBrotliTransforms + transform * 3;
  const u8* prefix = kBrotliTransformStrings + kBrotliTransformStringOffsets[t[0]];
  const u8* suffix = kBrotliTransformStrings + kBrotliTransformStringOffsets[t[2]];
  int kind = t[1];
  int n = 0;
  memcpy(out, prefix + 1, prefix[0]);
  n += prefix[0];
  int skip = kind >= 12 ? kind - 11 : 0;
  int omit = kind >= 1 && kind <= 9 ? kind : 0;
  if (skip > length) skip = length;
  int len = length - skip - omit;
  if (len < 0) len = 0;
  u8* w = out + n;
  memcpy(w, word + skip, static_cast<size_t>(len));
  if (kind == 10 && len > 0) {
    ToUpper(w, len);
  } else if (kind == 11) {
    for (int i = 0; i < len;) i += ToUpper(w + i, len - i);
  }
  n += len;
  memcpy(out + n, suffix + 1, suffix[0]);
  return n + suffix[0];
}
