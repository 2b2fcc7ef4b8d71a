// LZW string tables and output shared by the TIFF (most significant bit first, early width change) and
// GIF (least significant bit first) decoders.
#pragma once
#include "NClasses/NByteArray.h"

constexpr u32 kLzwTableSize = 4096;
constexpr u16 kLzwNoPrefix = 0xFFFF;

// One decode call's table and output. `length` caches each code's string length (0: not defined) and
// `first` its first byte, both fixed when the entry is added, so emitting never walks a chain twice.
struct NLzwState {
  u16 prefix[kLzwTableSize];
  u8 suffix[kLzwTableSize];
  u8 first[kLzwTableSize];
  u16 length[kLzwTableSize];
  NByteArray out;  // its size is the capacity; `written` bytes are used
  u32 written;
  i64 cap;  // positive: the largest output accepted
};

// Appends the string of `code` to the output, growing it as needed; false for an undefined code or when
// the output would pass the cap.
bool LzwEmitString(NLzwState* state, u32 code);

// TIFF LZW with the output cap `cap` (0: none). Empty on any error; a stream that stops early keeps what it
// produced.
NByteArray TiffLzwDecode(const u8* bytes, i32 length, i64 cap);
// GIF LZW with the given minimum code size (2..8); same rules for the cap and errors.
NByteArray GifLzwDecode(const u8* bytes, i32 length, i32 minCodeSize, i64 cap);
