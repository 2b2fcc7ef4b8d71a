/*
 * Decodes the first armoured block of a text in a single pass. The label is checked first, then
 * the body goes character by character into a small state that writes up to three bytes per group
 * of four, and last the END label is compared with the BEGIN label. A failure after decoding has
 * begun wipes what was written.
 */
#include "NPem.h"

#include <string.h>


namespace {

// The literal lengths used below belong to these strings: 11, 9 and 5 characters. Change them
// together.
const char kBegin[] = "-----BEGIN ";
const char kEnd[] = "-----END ";
const char kDashes[] = "-----";

i32 Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsPemSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Keeps the stores of a failed decode from being dropped as dead.
void Wipe(void* p, size_t n) {
  volatile u8* v = static_cast<volatile u8*>(p);
  while (n--) *v++ = 0;
}

struct Decoder {
  u8* out;
  i32 capacity;
  i32 written;
  i32 group[4];
  i32 fill;
  i32 pads;  // '=' seen in the current (or last) group
  bool closed;  // a padded group ended the data
};

// One body character; false on any breach.
bool DecodeChar(Decoder* d, char c) {
  if (d->closed) return false;
  if (c == '=') {
    // One character carries only 6 bits, less than a byte, so padding can stand only in third or
    // fourth place.
    if (d->fill < 2) return false;
    d->group[d->fill++] = 0;
    ++d->pads;
  } else {
    i32 v = Base64Value(c);
    if (v < 0 || d->pads > 0) return false;
    d->group[d->fill++] = v;
  }
  if (d->fill < 4) return true;
  i32 bytes = 3 - d->pads;
  if (d->capacity - d->written < bytes) return false;
  // The bits that the padding drops must be zero, so each byte string has one encoding.
  if (d->pads == 1 && (d->group[2] & 3) != 0) return false;
  // "QQ==" gives 16 and 16, whose low four bits are zero, and decodes to 0x41. "QR==" ends in 17
  // and is refused.
  if (d->pads == 2 && (d->group[1] & 15) != 0) return false;
  // "TWFu" gives 19, 22, 5 and 46, which join to 0x4D616E and so to three bytes.
  u32 w = static_cast<u32>(d->group[0] << 18 | d->group[1] << 12 | d->group[2] << 6 | d->group[3]);
  u8 b[3] = {static_cast<u8>(w >> 16), static_cast<u8>(w >> 8), static_cast<u8>(w)};
  memcpy(d->out + d->written, b, static_cast<size_t>(bytes));
  d->written += bytes;
  Wipe(b, sizeof b);
  Wipe(d->group, sizeof d->group);
  d->fill = 0;
  if (d->pads) d->closed = true;
  return true;
}

i32 Fail(Decoder* d) {
  Wipe(d->out, static_cast<size_t>(d->written));
  Wipe(d->group, sizeof d->group);
  return -1;
}

}  // namespace

i32 PemFind(const char* text, i32 length, i32 from, const char* needle, i32 needleLength) {
  // A needle longer than the text makes the limit negative, so nothing is read.
  for (i32 i = from; i >= 0 && i <= length - needleLength; ++i)
    if (memcmp(text + i, needle, static_cast<size_t>(needleLength)) == 0) return i;
  return -1;
}

bool PemLabelIsValid(const char* label, i32 length) {
  if (!label || length < 1 || length > 64) return false;
  for (i32 i = 0; i < length; ++i)
    if (label[i] < 0x20 || label[i] > 0x7E || label[i] == '-') return false;
  return true;
}

i32 PemDecode(const char* text, i32 length, const char* label, u8* output, i32 capacity) {
  if (!text || !output || length < 0 || capacity < 0) return -1;
  i32 begin = PemFind(text, length, 0, kBegin, 11);
  if (begin < 0) return -1;
  i32 labelStart = begin + 11;
  i32 labelEnd = PemFind(text, length, labelStart, kDashes, 5);
  if (labelEnd < 0) return -1;
  i32 labelLength = labelEnd - labelStart;
  if (!PemLabelIsValid(text + labelStart, labelLength)) return -1;
  if (label && (static_cast<i32>(strlen(label)) != labelLength ||
                memcmp(label, text + labelStart, static_cast<size_t>(labelLength)) != 0))
    return -1;
  Decoder d = {output, capacity, 0, {0, 0, 0, 0}, 0, 0, false};
  i32 i = labelEnd + 5;
  for (; i < length; ++i) {
    // Any other '-' falls through to DecodeChar and fails, as it is not a Base64 character.
    if (text[i] == '-' && length - i >= 9 && memcmp(text + i, kEnd, 9) == 0) break;
    if (IsPemSpace(text[i])) continue;
    if (!DecodeChar(&d, text[i])) return Fail(&d);
  }
  // Refuses an unfinished group and a body without an END line.
  if (d.fill != 0 || i >= length) return Fail(&d);
  i32 endLabel = i + 9;
  i32 endLabelEnd = PemFind(text, length, endLabel, kDashes, 5);
  // A missing END terminator gives -1 and so a negative difference, which never equals the label
  // length.
  if (endLabelEnd - endLabel != labelLength ||
      memcmp(text + endLabel, text + labelStart, static_cast<size_t>(labelLength)) != 0)
    return Fail(&d);
  return d.written;
}
