// Constant-time helpers, overlap tests and wiping: results by value, including the argument edges.
#include <gtest/gtest.h>
#include <string.h>

#include "crypto/NBufferOverlap.h"
#include "crypto/NConstantTime.h"
#include "crypto/NWipe.h"

TEST(ConstantTime, EqualityAndZeroTests) {
  u8 a[37], b[37];
  // The largest value is 36 * 7 + 1 = 253, so the cast loses nothing and no byte is zero.
  for (int i = 0; i < 37; ++i) a[i] = b[i] = static_cast<u8>(i * 7 + 1);
  EXPECT_EQ(CtMemEqual(a, b, 37), 1);
  for (int i = 0; i < 37; ++i) {  // a difference in any byte, word part or tail, is seen
    b[i] ^= 0x80;
    EXPECT_EQ(CtMemEqual(a, b, 37), 0) << i;
    b[i] ^= 0x80;
  }
  // Two empty ranges are equal even when null, but a negative length, or a null pointer with bytes
  // to read, answers 0.
  EXPECT_EQ(CtMemEqual(nullptr, nullptr, 0), 1);
  EXPECT_EQ(CtMemEqual(a, b, -1), 0);
  EXPECT_EQ(CtMemEqual(a, nullptr, 1), 0);
  u8 z[19] = {};
  EXPECT_EQ(CtIsZero(z, 19), 1);
  // 19 is not a multiple of 4 or 8, so a nonzero last byte is found only if the tail is read too.
  z[18] = 1;
  EXPECT_EQ(CtIsZero(z, 19), 0);
  EXPECT_EQ(CtIsZero(nullptr, 0), 1);
  EXPECT_EQ(CtIsZero(z, -1), 0);
  EXPECT_EQ(CtIsZero(nullptr, 3), 0);
  EXPECT_EQ(CtEqualU32(5, 5), 1);
  EXPECT_EQ(CtEqualU32(0, 0x80000000u), 0);
  EXPECT_EQ(CtEqualU32(0xFFFFFFFFu, 0xFFFFFFFFu), 1);
}

TEST(ConstantTime, LessThanReadsBigEndian) {
  // Big-endian these are 255 and 256, so x is less; read little-endian they would be 0xFF00 and
  // 0x0001 and the answer would turn round.
  const u8 x[] = {0x00, 0xFF}, y[] = {0x01, 0x00};
  EXPECT_EQ(CtLessThan(x, y, 2), 1);
  EXPECT_EQ(CtLessThan(y, x, 2), 0);
  EXPECT_EQ(CtLessThan(x, x, 2), 0);
  EXPECT_EQ(CtLessThan(x, y, 0), 0);
  EXPECT_EQ(CtLessThan(nullptr, y, 2), 0);
}

TEST(ConstantTime, SelectSwapAndLookup) {
  u8 a[11], b[11], out[11];
  memset(a, 0xAA, sizeof a);
  memset(b, 0x55, sizeof b);
  CtSelectBytes(0x100, a, b, out, 11);  // only the low byte of the flag counts
  EXPECT_EQ(memcmp(out, b, 11), 0);
  CtSelectBytes(2, a, b, out, 11);
  EXPECT_EQ(memcmp(out, a, 11), 0);
  // The flag picks the null source here, and the output is zeroed rather than left holding the
  // previous result.
  CtSelectBytes(1, a, nullptr, out, 11);
  EXPECT_EQ(CtIsZero(out, 11), 1);

  u32 wa[3] = {1, 2, 3}, wb[3] = {4, 5, 6}, wo[3];
  // As with the byte version, 0 takes the second source and 1 the first, but here the output comes
  // before the sources.
  CtSelectWords(0, wo, wa, wb, 3);
  EXPECT_EQ(wo[2], 6u);
  CtSelectWords(1, wo, nullptr, wb, 3);
  EXPECT_EQ(wo[0] | wo[1] | wo[2], 0u);

  u64 x[2] = {1, 2}, y[2] = {3, 4};
  CtSwapWords64(0, x, y, 2);
  EXPECT_EQ(x[0], 1u);
  CtSwapWords64(1, x, y, 2);
  EXPECT_EQ(x[0], 3u);
  EXPECT_EQ(y[1], 2u);

  u32 table[16 * 3];
  u64 table64[16 * 2];
  // Each entry holds its own index, so a row of width 3 starts at 3 * row: index 17 wraps to row
  // 1, which is 3, 4, 5.
  for (int i = 0; i < 48; ++i) table[i] = static_cast<u32>(i);
  // Nonzero values lie above bit 31, so a lookup that dropped the upper half would be seen.
  for (int i = 0; i < 32; ++i) table64[i] = static_cast<u64>(i) << 40;
  u32 row[3];
  CtTableLookup(table, 3, 17, row);  // index mod 16
  EXPECT_EQ(row[0], 3u);
  EXPECT_EQ(row[2], 5u);
  CtTableLookup(nullptr, 3, 2, row);
  EXPECT_EQ(row[0] | row[1] | row[2], 0u);
  u64 row64[2];
  CtTableLookup64(table64, 2, 15, row64);
  EXPECT_EQ(row64[1], static_cast<u64>(31) << 40);
}

TEST(ConstantTime, OverlapTests) {
  u8 buf[64] = {};
  EXPECT_EQ(RangesOverlap(buf, 8, buf + 8, 8), 0);  // touching only
  EXPECT_EQ(RangesOverlap(buf, 9, buf + 8, 8), 1);
  EXPECT_EQ(RangesOverlap(buf + 8, 8, buf, 9), 1);
  EXPECT_EQ(RangesOverlap(buf, 1, buf, 1), 1);
  EXPECT_EQ(RangesOverlap(buf, 0, buf, 1), 0);
  EXPECT_EQ(RangesOverlap(nullptr, 4, buf, 4), 0);
  // The same start counts as in-place use and answers 0; only a shifted overlap answers 1.
  EXPECT_EQ(BuffersOverlapDistinct(buf, buf, 16), 0);
  EXPECT_EQ(BuffersOverlapDistinct(buf, buf + 1, 2), 1);
  EXPECT_EQ(BuffersOverlapDistinct(buf + 1, buf, 2), 1);
  EXPECT_EQ(BuffersOverlapDistinct(buf, buf + 2, 2), 0);
  EXPECT_EQ(BuffersOverlapDistinct(buf, buf + 1, 0), 0);
}

TEST(ConstantTime, ValueBarrierAndWipe) {
  EXPECT_EQ(ValueBarrier(0x0123456789ABCDEFull), 0x0123456789ABCDEFull);
  EXPECT_EQ(ValueBarrier32(0xFFFFFFFFu), 0xFFFFFFFFull);
  EXPECT_EQ(ValueBarrier64(7), 7u);
  u8 buf[40];
  // The furthest wipe covers bytes 7 to 35, so bytes remain behind it to show a write past the
  // end.
  for (int start = 0; start < 8; ++start) {  // every alignment of head, words and tail
    memset(buf, 0xEE, sizeof buf);
    WipeBytes(buf + start, 29);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(buf[i], (i >= start && i < start + 29) ? 0 : 0xEE) << start << " " << i;
  }
  WipeBytes(nullptr, 5);
}
