/*
 * Keeps nodes in the order they were appended and releases them together, along with the values
 * whose kind marks them as owned. ListInit must run before the first append, and ListFree ends
 * with it, so the list can be filled again.
 */
#include "NCleanupList.h"

#include "NMemory.h"

void ListInit(NCleanupList* list) {
  list->first = nullptr;
  list->last = nullptr;
  list->count = 0;
}

bool ListAppend(NCleanupList* list, u64 value, i32 key, i32 kind) {
  NCleanupNode* node = static_cast<NCleanupNode*>(MemAlloc(sizeof(NCleanupNode)));
  // On failure the list is unchanged and an owned value remains the caller's to free.
  if (!node) return false;
  *node = {nullptr, value, key, kind};
  if (list->last) {
    list->last->next = node;
  } else {
    list->first = node;
  }
  list->last = node;
  list->count += 1;
  return true;
}

NCleanupNode* ListFirst(const NCleanupList* list) { return list->first; }

bool ListIsEmpty(const NCleanupList* list) { return !list->first && !list->last; }

static bool OwnsValue(i32 kind) { return kind >= 1 && kind <= 3; }

void ListFree(NCleanupList* list) {
  for (NCleanupNode* n = list->first; n; n = n->next) {
    if (OwnsValue(n->kind)) MemFree(reinterpret_cast<void*>(static_cast<uintptr_t>(n->value)));
  }
  NCleanupNode* n = list->first;
  while (n) {
    // The link is read first because the node is gone after MemFree.
    NCleanupNode* next = n->next;
    MemFree(n);
    n = next;
  }
  ListInit(list);
}

void FreePointer(void** pointer) {
  if (pointer && *pointer) {
    MemFree(*pointer);
    *pointer = nullptr;
  }
}
