// The framework's own character classes for bytes (locale-independent). Index: byte value + 1; entry 0
// stands for the end-of-file value. Bytes from 0x80 up belong to no class.
#pragma once
#include "NTypes.h"

enum NCharClassBits : u16 {
  kCharHexDigit = 0x01,
  kCharUpper = 0x02,
  kCharSpace = 0x04,
  kCharPunct = 0x08,
  kCharLower = 0x10,
  kCharDigit = 0x20,
  kCharTabToCr = 0x40,   // 0x09..0x0D
  kCharControl = 0x80,   // 0x00..0x08, 0x0E..0x1F, 0x7F
  kCharDigit1To9 = 0x400,
};

constexpr u16 kCharWhitespaceMask = 0x144;  // tab to CR, space (and 0x100, unused)

extern const u16 kCharClassTable[257];

// c is a byte value 0..255 or -1 for end of file.
inline u16 CharClassOf(i32 c) { return (c < -1 || c > 255) ? 0 : kCharClassTable[c + 1]; }
inline bool CharIsWhitespace(u8 c) { return (kCharClassTable[c + 1] & kCharWhitespaceMask) != 0; }
