// LZW string tables and output shared by the TIFF (most significant bit first, early width change) and
// GIF (least significant bit first) decoders.
#pragma once
#include "NClasses/NByteArray.h"

constexpr u32 kLzwTableSize = 4096;
constexpr u16 kLzwNoPrefix = 0xFFFF;

// One decode call's table and output. `length` caches each code's string length (0: not defined) and
// `first` its first byte. Every string of the table already stands in the output (a new entry is the
// previous string followed by the first byte of the one after it), so `at` keeps where, and the fast
// path copies from there instead of walking prefix links.
struct NLzwState {
  u16 prefix[kLzwTableSize];
  u8 suffix[kLzwTableSize];
  u8 first[kLzwTableSize];
  u16 length[kLzwTableSize];
  u32 at[kLzwTableSize];
  NByteArray out;  // the growing output; empty when the caller supplied a fixed buffer
  u8* buffer;
  u64 capacity;
  u64 written;
  i64 cap;  // positive: the largest output accepted
};

// Appends the string of `code` to the output, growing it as needed; false for an undefined code or when
// the output would pass the cap (or a fixed buffer's end).
bool LzwEmitString(NLzwState* state, u32 code);

// TIFF LZW with the output cap `cap` (0: none). Empty on any error; a stream that stops early keeps what it
// produced.
NByteArray TiffLzwDecode(const u8* bytes, i32 length, i64 cap);
// The same into a caller's buffer of `capacity` bytes (the cap): the bytes written, or -1 on error.
i64 TiffLzwDecodeInto(const u8* bytes, i32 length, u8* out, u64 capacity);
// GIF LZW with the given minimum code size (2..8); same rules for the cap and errors.
NByteArray GifLzwDecode(const u8* bytes, i32 length, i32 minCodeSize, i64 cap);
