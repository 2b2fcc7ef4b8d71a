// NHstsStore: hosts that answered over verified TLS with Strict-Transport-Security, in memory only.
#pragma once
#include "NClasses/NString.h"

constexpr i32 kHstsStoreCapacity = 256;

struct NHstsEntry {
  NString host;  // lower-case ASCII, no trailing dot
  u64 expiry;    // Unix seconds; ~0 when the addition overflowed
  i32 includeSubdomains;
};

struct NHstsStore {
  NHstsEntry entries[kHstsStoreCapacity];
  i32 count;
};

void HstsStoreInit(NHstsStore* store);
void HstsStoreDestroy(NHstsStore* store);
void HstsStoreAdd(NHstsStore* store, const char* host, u64 maxAge, bool includeSubdomains, i64 now);
bool HstsStoreMatch(const NHstsStore* store, const char* host, i64 now);
void HstsStoreRemoveAt(NHstsStore* store, i32 index);
// Lower-cases and drops one trailing dot ("example.com." names the same host); false for hosts that
// are no DNS names (empty, IP literals, ports, brackets).
bool HstsPrepareHost(const char* host, NString* out);
