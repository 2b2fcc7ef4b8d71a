#pragma once
// OBU framing: the OBU header and the LEB128 sizes that follow it.
#include <stdint.h>

struct NAv1ObuHeader {
  uint8_t type;
  uint8_t extensionFlag;
  uint8_t hasSizeField;
  uint8_t temporalId;
  uint8_t spatialId;
  uint64_t obuSize;      // 0 when the OBU carries no size
  int32_t headerLength;  // bytes before the payload, the LEB128 bytes included
};

// Reads at most min(length, maxBytes, 10) bytes, 7 bits each, least significant group first; the byte
// with a clear top bit ends the value. False when the bytes run out first, or a tenth byte would
// overflow 64 bits.
bool ReadLeb128(const uint8_t* data, int32_t length, uint64_t* value, int32_t* byteCount, int32_t maxBytes);

// False for no data, a set forbidden bit, a missing extension byte, or a size field that is missing,
// above 2^31 - 1 or larger than what follows the header. header may be null (validation only).
bool Av1ParseObuHeader(const uint8_t* data, int32_t length, NAv1ObuHeader* header);
