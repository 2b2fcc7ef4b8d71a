/*
 * Decodes the header and variable-length size in front of an AV1 data unit, checking each read
 * against the given length. Results reach the caller only on success, so a failed call leaves the
 * outputs untouched.
 */
#include "image/avif/NAv1Obu.h"

bool ReadLeb128(const uint8_t* data, int32_t length, uint64_t* value, int32_t* byteCount, int32_t maxBytes) {
  if (!data || length <= 0) return false;
  int32_t limit = length < maxBytes ? length : maxBytes;
  if (limit > 10) limit = 10;
  uint64_t v = 0;
  for (int32_t i = 0; i < limit; i++) {
    uint64_t group = data[i] & 0x7Fu;
    if (i == 9 && group > 1) return false;
    // The bytes 0x96 0x01 give 22 + (1 << 7) = 150.
    v |= group << (7 * i);
    if (!(data[i] & 0x80)) {
      if (value) *value = v;
      if (byteCount) *byteCount = i + 1;
      return true;
    }
  }
  return false;
}

bool Av1ParseObuHeader(const uint8_t* data, int32_t length, NAv1ObuHeader* header) {
  if (!data || length <= 0) return false;
  if (data[0] & 0x80) return false;  // obu_forbidden_bit
  NAv1ObuHeader h = {};
  h.type = (data[0] >> 3) & 0x0F;
  h.extensionFlag = (data[0] >> 2) & 1;
  h.hasSizeField = (data[0] >> 1) & 1;
  int32_t pos = 1;
  if (h.extensionFlag) {
    if (length < 2) return false;
    h.temporalId = data[1] >> 5;
    h.spatialId = (data[1] >> 3) & 3;
    pos = 2;
  }
  if (h.hasSizeField) {
    if (length <= pos) return false;
    int32_t n = 0;
    if (!ReadLeb128(data + pos, length - pos, &h.obuSize, &n, 8)) return false;
    pos += n;
    // Checked after pos has passed the size bytes, so the payload alone must fit in the remainder.
    if (h.obuSize > 0x7FFFFFFFu || h.obuSize > static_cast<uint64_t>(length - pos)) return false;
  }
  h.headerLength = pos;
  if (header) *header = h;
  return true;
}
