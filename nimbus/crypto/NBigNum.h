// A non-negative big-endian integer in one heap block: a header of three u32 words (negative flag,
// length, wipe length) followed by the value bytes, and optionally by a companion record that the wipe
// length covers (an RSA key's CRT values ride behind its private exponent). An empty holder has both
// pointers null.
#pragma once
#include "NClasses/NTypes.h"

struct NBigNum {
  u8* block;  // the allocation (header then value), or null
  u8* data;   // first value byte inside the block, or null
};

// Stores the value without leading zero bytes (zero stays one 0x00 byte). False when bytes is null or
// length is outside 1..0x7FFFFFF, or the allocation fails; the previous value is then kept.
bool BigNumSetBytes(NBigNum* num, const u8* bytes, i32 length);
// The same, with `extra` zeroed bytes after the value (8-byte aligned, counted by the wipe length) for a
// record that belongs with the value; *extraOut points at them. The value itself reads as before.
bool BigNumSetBytesExtra(NBigNum* num, const u8* bytes, i32 length, u32 extra, u8** extraOut);
// Those bytes and their count; null and 0 for a value without them.
const u8* BigNumExtra(const NBigNum* num, u32* count);
// Wipes and frees the block; the holder becomes empty.
void BigNumClear(NBigNum* num);
void BigNumFree(NBigNum* num);
u32 BigNumLength(const NBigNum* num);
u32 BigNumIsNegative(const NBigNum* num);
bool BigNumIsEmpty(const NBigNum* num);
int BigNumBitLength(const NBigNum* num);
int BigNumCompare(const NBigNum* a, const NBigNum* b);
int BigNumCompareMagnitude(const NBigNum* a, const NBigNum* b);
