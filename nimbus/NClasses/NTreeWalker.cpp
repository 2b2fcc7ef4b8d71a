/*
 * Keeps the parts of the tree walk that need no system call: setting up a walker and managing the
 * heap stack of directories still to be listed. WalkTree pushes the root, pops the last entry for
 * each listing and pushes the subdirectories found.
 */
#include "NTreeWalker.h"

#include <string.h>

#include "NMemory.h"

void WalkerInit(NTreeWalker* w) {
  memset(w, 0, sizeof(*w));
  AtomicExchange(&w->stop, 0);
}

void WalkerSetMaxDepth(NTreeWalker* w, i32 depth) { w->maxDepth = depth; }

void WalkerSetCallbacks(NTreeWalker* w, NWalkCallback filter, void* user) {
  w->filter = filter;
  w->filterUser = user;
}

NWalkStats* WalkerStats(NTreeWalker* w) { return &w->stats; }

bool WalkerAcceptAll(const NWalkEntry*, void*) { return true; }

bool WalkTreeLimited(const char* root, i32 maxDepth, NWalkCallback callback, void* user, NWalkStats* stats) {
  NTreeWalker w;
  WalkerInit(&w);
  if (maxDepth > 0) WalkerSetMaxDepth(&w, maxDepth);
  bool ok = WalkTree(&w, root, callback, user);
  // A null or empty root leaves the counters as WalkerInit zeroed them.
  if (stats) *stats = w.stats;
  return ok;
}

bool WalkerPush(NWalkStack* stack, const char* path, i32 depth) {
  if (!path) return false;
  if (stack->count == stack->capacity) {
    if (stack->count > 0xFFFFFF) return false;
    u32 capacity = stack->capacity ? stack->capacity * 2 : 64;
    NWalkStackEntry* items = static_cast<NWalkStackEntry*>(MemAlloc(static_cast<u64>(capacity) * sizeof(NWalkStackEntry)));
    if (!items) return false;
    if (stack->count) memcpy(items, stack->items, stack->count * sizeof(NWalkStackEntry));
    MemFree(stack->items);
    stack->items = items;
    stack->capacity = capacity;
  }
  NString copy = StringFromCStr(path);
  // A length mismatch exposes a failed or cut copy, which would otherwise send the walk to another
  // path.
  if (static_cast<size_t>(StringLength(&copy)) != strlen(path)) {
    StringRelease(&copy);
    return false;
  }
  // The slot takes over the copy's reference; whoever pops it, or WalkStackFree, must release it.
  stack->items[stack->count].path = copy;
  stack->items[stack->count].depth = depth;
  ++stack->count;
  return true;
}

void WalkStackFree(NWalkStack* stack) {
  for (u32 i = 0; i < stack->count; ++i) StringRelease(&stack->items[i].path);
  MemFree(stack->items);
  stack->items = nullptr;
  stack->count = stack->capacity = 0;
}
