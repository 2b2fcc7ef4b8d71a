// A non-negative big-endian integer in one heap block: a header of three u32 words (negative flag,
// length, wipe length) followed by the value bytes. An empty holder has both pointers null.
#pragma once
#include "NClasses/NTypes.h"

struct NBigNum {
  u8* block;  // the allocation (header then value), or null
  u8* data;   // first value byte inside the block, or null
};

// Stores the value without leading zero bytes (zero stays one 0x00 byte). False when bytes is null or
// length is outside 1..0x7FFFFFF, or the allocation fails; the previous value is then kept.
bool BigNumSetBytes(NBigNum* num, const u8* bytes, i32 length);
// Wipes and frees the block; the holder becomes empty.
void BigNumClear(NBigNum* num);
void BigNumFree(NBigNum* num);
u32 BigNumLength(const NBigNum* num);
u32 BigNumIsNegative(const NBigNum* num);
bool BigNumIsEmpty(const NBigNum* num);
int BigNumBitLength(const NBigNum* num);
int BigNumCompare(const NBigNum* a, const NBigNum* b);
int BigNumCompareMagnitude(const NBigNum* a, const NBigNum* b);
