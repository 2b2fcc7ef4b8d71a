#include <gtest/gtest.h>

#include "NClasses/NCleanupList.h"
#include "NClasses/NMemory.h"

namespace {

TEST(CleanupListTest, FreesOwnedValues) {
  NCleanupList list;
  ListInit(&list);
  EXPECT_TRUE(ListIsEmpty(&list));
  for (i32 kind = 0; kind < 5; ++kind) {
    void* block = kind >= 1 && kind <= 3 ? MemAlloc(32) : nullptr;
    ASSERT_TRUE(ListAppend(&list, reinterpret_cast<uintptr_t>(block), kind * 10, kind));
  }
  EXPECT_EQ(5, list.count);
  EXPECT_EQ(0, ListFirst(&list)->key);
  ListFree(&list);  // the sanitizer build reports a leak if owned blocks are not freed
  EXPECT_TRUE(ListIsEmpty(&list));
  void* p = MemAlloc(8);
  FreePointer(&p);
  EXPECT_EQ(nullptr, p);
}

}  // namespace
