// Checked random bytes: argument limits, the redraw of a stuck generator and a failing generator, with
// a stand-in generator where the real one cannot be made to misbehave.
// test-option: link:-Wl,--wrap=_Z11RandomBytesPvi
#include <gtest/gtest.h>
#include <string.h>

#include "RandomStandIn.h"
#include "crypto/NConstantTime.h"
#include "crypto/NRandomChecked.h"

namespace {

int g_calls;
int g_stuckDraws;  // this many first draws come back as one repeated byte

bool StuckSource(void* buffer, i32 n) {
  ++g_calls;
  if (g_calls <= g_stuckDraws) {
    memset(buffer, 0x42, static_cast<size_t>(n));
  } else {
    for (i32 i = 0; i < n; ++i) static_cast<u8*>(buffer)[i] = static_cast<u8>(i * 31 + 7);
  }
  return true;
}

bool FailingSource(void* buffer, i32 n) {
  ++g_calls;
  memset(buffer, 0x99, static_cast<size_t>(n));
  return false;
}

struct SourceGuard : RandomSourceScope {
  explicit SourceGuard(NRandomSource s) : RandomSourceScope(s) { g_calls = 0; }
};

}  // namespace

TEST(RandomChecked, RefusesBadArgumentsWithoutTouchingTheBuffer) {
  u8 buf[8];
  memset(buf, 0x77, sizeof buf);
  EXPECT_FALSE(RandomBytesChecked(buf, 0));
  EXPECT_FALSE(RandomBytesChecked(buf, -1));
  EXPECT_FALSE(RandomBytesChecked(buf, (1 << 30) + 1));
  EXPECT_FALSE(RandomBytesChecked(nullptr, 8));
  for (u8 b : buf) EXPECT_EQ(b, 0x77);
}

TEST(RandomChecked, RealGeneratorFillsTheBuffer) {
  u8 a[64] = {}, b[64] = {};
  ASSERT_TRUE(RandomBytesChecked(a, 64));
  ASSERT_TRUE(RandomBytesChecked(b, 64));
  EXPECT_EQ(CtMemEqual(a, b, 64), 0);
}

TEST(RandomChecked, StuckGeneratorIsRedrawnOnceThenRefused) {
  u8 buf[32];
  {
    SourceGuard guard(StuckSource);
    g_stuckDraws = 1;
    EXPECT_TRUE(RandomBytesChecked(buf, 32));
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(AllBytesEqual(buf, 32), 0);
  }
  {
    SourceGuard guard(StuckSource);
    g_stuckDraws = 2;
    EXPECT_FALSE(RandomBytesChecked(buf, 32));
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(CtIsZero(buf, 32), 1);
  }
  {
    SourceGuard guard(StuckSource);  // below 32 bytes a repeated byte is not suspicious
    g_stuckDraws = 5;
    EXPECT_TRUE(RandomBytesChecked(buf, 31));
    EXPECT_EQ(g_calls, 1);
  }
}

TEST(RandomChecked, FailingGeneratorLeavesZeros) {
  SourceGuard guard(FailingSource);
  u8 buf[40];
  EXPECT_FALSE(RandomBytesChecked(buf, 40));
  EXPECT_EQ(CtIsZero(buf, 40), 1);
}

TEST(RandomChecked, AllBytesEqualNeedsThirtyTwoBytes) {
  u8 buf[70];
  memset(buf, 9, sizeof buf);
  EXPECT_EQ(AllBytesEqual(buf, 31), 0);
  EXPECT_EQ(AllBytesEqual(buf, 32), 1);
  EXPECT_EQ(AllBytesEqual(buf, 70), 1);
  buf[69] = 8;
  EXPECT_EQ(AllBytesEqual(buf, 70), 0);
  buf[69] = 9;
  buf[33] = 0;
  EXPECT_EQ(AllBytesEqual(buf, 70), 0);
}
