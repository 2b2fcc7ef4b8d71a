// Property lists: items of every kind, strings shared with their holders, and bounds.
#include <gtest/gtest.h>

#include <string>

#include "NClasses/NPropBag.h"
#include "NClasses/NPropList.h"

namespace {

// Exposes the string's reference count so that ownership can be checked after each step.
i32 Holders(const NString& s) { return StringHeader(&s)->count; }

TEST(PropListTest, ListItemsAndStrings) {
  EXPECT_EQ(nullptr, PropListCreate(kPropListMaxCapacity + 1));
  NString held = StringFromCStr("item");
  NPropBag* bag = PropBagCreate(0);
  NPropList* list = PropListCreate(0);
  PropListAppendString(list, StringCopy(&held));
  PropListAppendBag(list, bag);
  PropListAppendString(list, StringNull());
  EXPECT_EQ(3u, PropListCount(list));
  // The list adds its own reference to the bag but takes over the string copy it is given.
  EXPECT_EQ(2, bag->refCount);

  NString got = PropListGetString(list, 0);
  EXPECT_EQ(held.data, got.data);
  // The holders are held, the list's item and got.
  EXPECT_EQ(3, Holders(held));
  StringRelease(&got);
  // A bag item, a null string and an index past the end all read as the shared empty string, which
  // the loop does not release.
  for (u32 index : {1u, 2u, 3u}) {
    NString none = PropListGetString(list, index);
    EXPECT_TRUE(StringIsSharedEmpty(&none)) << index;
  }
  EXPECT_EQ(kPropBag, PropListGetItem(list, 1).type);
  EXPECT_EQ(kPropNone, PropListGetItem(list, 3).type);

  PropListRelease(list);
  EXPECT_EQ(1, Holders(held));
  EXPECT_EQ(1, bag->refCount);
  PropBagRelease(bag);
  StringRelease(&held);
}

}  // namespace
