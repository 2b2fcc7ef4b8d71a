// The UTF-16 string: the same record rules as NString for the operations the Windows layers use.
#include <gtest/gtest.h>

#include "NClasses/NString.h"
#include "NClasses/NWString.h"

namespace {

TEST(WStringTest, AppendCompareRightAndTheSharedEmptyRecord) {
  NWString w = WStringFromWCStr(u"wide");
  EXPECT_EQ(4, WStringLength(&w));
  WStringAppendWCStr(&w, u" text");
  EXPECT_EQ(0, WStringCompareWCStr(&w, u"wide text"));
  NWString right = WStringRight(&w, 4);
  EXPECT_EQ(0, WStringCompareWCStr(&right, u"text"));
  NWString null = WStringNull();
  EXPECT_TRUE(WStringIsSharedEmpty(&null));
  EXPECT_EQ(nullptr, WStringSetLength(&null, 0));
  EXPECT_EQ(SharedEmptyCharacters(), static_cast<const void*>(WStringData(&null)));
  WStringRelease(&right);
  WStringRelease(&w);
}

}  // namespace
