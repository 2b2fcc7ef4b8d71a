/*
 * Packs a big-endian integer, its header and an optional companion record into one heap block, so
 * that one wipe and one free cover them all. Blocks are built in BigNumSetBytesExtra and released
 * in BigNumClear; the other functions read lengths and flag back out of the header. A null or
 * empty holder reads as length 0, so the comparisons treat it as zero.
 */
#include "crypto/NBigNum.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "crypto/NConstantTime.h"
#include "crypto/NCtMask.h"
#include "crypto/NWipe.h"

static const u32 kHeaderBytes = 12;

static u32 HeaderWord(const NBigNum* num, int index) {
  u32 v;
  memcpy(&v, num->block + 4 * index, 4);
  return v;
}

// Offset from the block of the companion bytes behind a value of n bytes.
static u32 ExtraOffset(u32 n) { return (kHeaderBytes + n + 7) & ~7u; }

bool BigNumSetBytesExtra(NBigNum* num, const u8* bytes, i32 length, u32 extra, u8** extraOut) {
  if (!num || !bytes || length < 1 || length > 0x7FFFFFF || extra > 0x7FFFFFF) return false;
  // Stops before the last byte: 00 00 05 is stored as 05, and 00 00 as a single 00.
  i32 start = 0;
  while (start < length - 1 && bytes[start] == 0) ++start;
  u32 n = static_cast<u32>(length - start);
  // The limits above keep this sum within 32 bits. With n = 5 and extra = 16 the record starts at
  // 24 (17 rounded up to 8), total is 40 and the wipe length 28.
  u32 total = extra ? ExtraOffset(n) + extra : kHeaderBytes + n;
  u8* block = static_cast<u8*>(MemAlloc(total));
  if (!block) return false;
  memset(block, 0, total);
  u32 header[3] = {0, n, total - kHeaderBytes};
  memcpy(block, header, sizeof header);
  memcpy(block + kHeaderBytes, bytes + start, n);
  // The old block goes only after the copy, so a failed allocation leaves it intact and bytes may
  // point into it.
  BigNumClear(num);
  num->block = block;
  num->data = block + kHeaderBytes;
  if (extraOut) *extraOut = extra ? block + ExtraOffset(n) : nullptr;
  return true;
}

bool BigNumSetBytes(NBigNum* num, const u8* bytes, i32 length) {
  return BigNumSetBytesExtra(num, bytes, length, 0, nullptr);
}

const u8* BigNumExtra(const NBigNum* num, u32* count) {
  *count = 0;
  if (!num || !num->block) return nullptr;
  u32 n = HeaderWord(num, 1), wipe = HeaderWord(num, 2);
  u32 offset = ExtraOffset(n);
  // Without a record the wipe length equals n, which never reaches past the offset. In the n = 5
  // example, 12 + 28 - 24 gives back 16.
  if (kHeaderBytes + wipe <= offset) return nullptr;
  *count = kHeaderBytes + wipe - offset;
  return num->block + offset;
}

void BigNumClear(NBigNum* num) {
  if (!num || !num->block) return;
  // The size comes from the header, which this same call erases.
  WipeBytes(num->block, kHeaderBytes + HeaderWord(num, 2));
  MemFree(num->block);
  num->block = nullptr;
  num->data = nullptr;
}

void BigNumFree(NBigNum* num) { BigNumClear(num); }

u32 BigNumLength(const NBigNum* num) { return num && num->block ? HeaderWord(num, 1) : 0; }

u32 BigNumIsNegative(const NBigNum* num) { return num && num->block ? HeaderWord(num, 0) : 0; }

bool BigNumIsEmpty(const NBigNum* num) { return !num || !num->block; }

int BigNumBitLength(const NBigNum* num) {
  u32 n = BigNumLength(num);
  for (u32 i = 0; i < n; ++i) {
    u8 b = num->data[i];
    if (b) {
      int bits = 0;
      while (b) {
        ++bits;
        b >>= 1;
      }
      // For 01 00 this is 1 * 8 + 1 = 9.
      return static_cast<int>((n - i - 1) * 8) + bits;
    }
  }
  return 0;
}

int BigNumCompareMagnitude(const NBigNum* a, const NBigNum* b) {
  u32 la = BigNumLength(a), lb = BigNumLength(b), ia = 0, ib = 0;
  while (ia < la && a->data[ia] == 0) ++ia;
  while (ib < lb && b->data[ib] == 0) ++ib;
  // Leading zeros are skipped, so 00 05 equals 05 and the longer remainder is the larger number.
  u32 sa = la - ia, sb = lb - ib;
  if (sa != sb) return sa < sb ? -1 : 1;
  for (u32 i = 0; i < sa; ++i) {
    if (a->data[ia + i] != b->data[ib + i]) return a->data[ia + i] < b->data[ib + i] ? -1 : 1;
  }
  return 0;
}

static bool IsZeroValue(const NBigNum* num) {
  u32 n = BigNumLength(num);
  for (u32 i = 0; i < n; ++i)
    if (num->data[i]) return false;
  return true;
}

int BigNumCompare(const NBigNum* a, const NBigNum* b) {
  bool za = IsZeroValue(a), zb = IsZeroValue(b);
  if (za && zb) return 0;
  // A zero never counts as negative, whatever its flag says.
  bool na = !za && BigNumIsNegative(a), nb = !zb && BigNumIsNegative(b);
  if (na != nb) return na ? -1 : 1;
  int m = BigNumCompareMagnitude(a, b);
  return na ? -m : m;
}
