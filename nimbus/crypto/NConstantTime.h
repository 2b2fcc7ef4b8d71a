// Comparisons, selections and table reads whose running time and memory accesses do not depend on the
// values involved. Every mask and comparison result passes a value barrier, so the optimiser cannot turn
// it back into a branch on a secret.
#pragma once
#include "NClasses/NTypes.h"

// The value unchanged, through a path the optimiser cannot see through (out of line, via memory).
u64 ValueBarrier(u64 v);
u64 ValueBarrier32(u32 v);
u64 ValueBarrier64(u64 v);  // the same as ValueBarrier, for the curve code

// 1 when the n bytes are equal; n = 0 gives 1 without touching the pointers; n < 0, or a null pointer
// with n > 0, gives 0.
u8 CtMemEqual(const void* a, const void* b, i32 n);
// 1 when all n bytes are zero; the same argument rules.
u8 CtIsZero(const void* buffer, i32 n);
// 1 when a < b as big-endian unsigned integers of n bytes (equal gives 0); n < 1 or a null pointer gives 0.
u8 CtLessThan(const u8* a, const u8* b, i32 n);
u8 CtEqualU32(u32 x, u32 y);

// out = flag ? a : b (only the low byte of flag counts). Nothing when out is null or n <= 0; out zeroed
// when a or b is null.
void CtSelectBytes(u32 flag, const void* a, const void* b, void* out, i32 n);
void CtSelectWords(u32 flag, u32* out, const u32* a, const u32* b, i32 count);
// Swaps count words of x and y when the low byte of flag is non-zero; nothing for null or count <= 0.
void CtSwapWords64(u32 flag, u64* x, u64* y, i32 count);
// Copies row (index mod 16) of a 16-row table of rowWords words into out, reading every row in full.
// Nothing when out is null or rowWords <= 0; out stays zero for a null table.
void CtTableLookup(const u32* table, i32 rowWords, u32 index, u32* out);
void CtTableLookup64(const u64* table, i32 rowWords, u32 index, u64* out);
