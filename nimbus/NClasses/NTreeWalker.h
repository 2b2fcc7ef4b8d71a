// The folder-tree walker behind every scan: depth-first over an explicit heap stack, every entry of a
// directory reported before any of its subdirectories is entered, and only real directories entered.
// Links, junctions, mount points and cloud folders are reported but never entered, so a walk stays
// inside the tree it was given.
#pragma once
#include "NString.h"

// Counters of one walk.
struct NWalkStats {
  u64 files;           // non-directory entries
  u64 directories;
  u64 bytes;           // sum of file sizes
  u64 allocatedBytes;  // sum of on-disk sizes
  u64 errors;          // directories that could not be listed
  u64 skippedReparse;  // reparse-point directories not entered
  u64 placeholders;    // offline or recall-on-open/data-access entries (attribute mask 0x441000)
};

// What both callbacks receive; valid only during the call.
struct NWalkEntry {
  NString path;  // the directory's path, a backslash unless it ends in a separator, the name
  NString name;
  u64 size;       // 0 for a directory
  u64 allocated;  // on-disk size for compressed or sparse files, else the size; 0 for a directory
  i64 modified;   // Unix seconds; 0 at or before 1970-01-01
  i32 depth;      // 1 for the root's own entries
  u8 isDirectory;
  u8 isReparse;
  u8 isPlaceholder;
  u8 isHidden;
};

typedef bool (*NWalkCallback)(const NWalkEntry* entry, void* user);

// Caller-owned, usually on the stack. Another thread may end a running walk by setting stop to 1 with an
// atomic store (AtomicExchange). Each walk clears the flag as it starts, and a callback returning false
// raises it, so a walker can be used for walk after walk.
struct NTreeWalker {
  volatile i32 stop;
  i32 maxDepth;          // deepest entry depth reported; < 1: no limit
  NWalkCallback filter;  // decides whether a directory is entered; null enters all
  void* filterUser;
  NWalkStats stats;
};

void WalkerInit(NTreeWalker* w);
void WalkerSetMaxDepth(NTreeWalker* w, i32 depth);
void WalkerSetCallbacks(NTreeWalker* w, NWalkCallback filter, void* user);
// Walks root (never reported itself). True when the root was listed and nothing stopped the walk;
// false for a null or empty root (counters untouched), a root that cannot be listed (errors 1), a stop,
// or a failed allocation or conversion. A callback returning false stops the walk; a null callback
// continues always. Unreadable directories below the root only count as errors.
bool WalkTree(NTreeWalker* w, const char* root, NWalkCallback callback, void* user);
NWalkStats* WalkerStats(NTreeWalker* w);
// Sizes a tree with a fresh walker; out (optional) receives the counters.
bool MeasureTree(const char* root, NWalkStats* out);
// Walks root with a fresh walker that goes down at most maxDepth levels (0 or less: no limit); stats
// (optional) receives the counters. WalkTree's result.
bool WalkTreeLimited(const char* root, i32 maxDepth, NWalkCallback callback, void* user, NWalkStats* stats);
bool WalkerAcceptAll(const NWalkEntry* entry, void* user);

// The walk stack: own copies of the paths still to be listed.
struct NWalkStackEntry {
  NString path;
  i32 depth;
};
struct NWalkStack {
  NWalkStackEntry* items;
  u32 count;
  u32 capacity;
};
// Doubles a full stack (64 entries first) and refuses to grow past 0x1000000 entries or when memory
// runs out.
bool WalkerPush(NWalkStack* stack, const char* path, i32 depth);
void WalkStackFree(NWalkStack* stack);
