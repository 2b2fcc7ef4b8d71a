// Singly linked list of {value, key, kind} nodes; nodes of kind 1, 2 or 3 own the block their value
// points to and free it with the node.
#pragma once
#include "NTypes.h"

struct NCleanupNode {
  NCleanupNode* next;
  u64 value;
  i32 key;
  i32 kind;
};

struct NCleanupList {
  NCleanupNode* first;
  NCleanupNode* last;
  i32 count;
};

void ListInit(NCleanupList* list);
bool ListAppend(NCleanupList* list, u64 value, i32 key, i32 kind);
NCleanupNode* ListFirst(const NCleanupList* list);
bool ListIsEmpty(const NCleanupList* list);
void ListFree(NCleanupList* list);
void FreePointer(void** pointer);  // frees the pointed-to block when set and clears the pointer
