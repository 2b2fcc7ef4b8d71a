/*
 * Keeps an unsorted table of hosts in the first count slots and answers whether a host, or a
 * parent that includes subdomains, has an unexpired entry. Additions and lookups both normalise
 * the host through HstsPrepareHost, so stored and queried names compare byte for byte.
 * HstsStoreInit must run first, as the other functions rely on count and on the slots' strings.
 */
#include "NHstsStore.h"

#include <string.h>

#include "NUrl.h"

void HstsStoreInit(NHstsStore* s) {
  for (i32 i = 0; i < kHstsStoreCapacity; ++i) {
    StringInit(&s->entries[i].host);
    s->entries[i].expiry = 0;
    s->entries[i].includeSubdomains = 0;
  }
  s->count = 0;
}

void HstsStoreDestroy(NHstsStore* s) {
  for (i32 i = 0; i < kHstsStoreCapacity; ++i) StringRelease(&s->entries[i].host);
  s->count = 0;
}

bool HstsPrepareHost(const char* host, NString* out) {
  StringRelease(out);
  if (!host || !*host) return false;
  i32 n = static_cast<i32>(strlen(host));
  if (host[n - 1] == '.') --n;
  if (n <= 0) return false;
  *out = StringFromData(host, n);
  StringToLower(out);
  const char* h = StringData(out);
  if (strpbrk(h, ":[]") || IsIPv4Literal(h) || IsIPv6Literal(h)) {
    StringRelease(out);
    return false;
  }
  return true;
}

void HstsStoreRemoveAt(NHstsStore* s, i32 index) {
  if (index < 0 || index >= s->count) return;
  i32 last = s->count - 1;
  StringRelease(&s->entries[index].host);
  if (index != last) {
    s->entries[index] = s->entries[last];
    // The struct assignment handed the string to the filled gap, so the old slot is reset without
    // a release; otherwise two slots would own one string.
    StringInit(&s->entries[last].host);
  }
  s->count = last;
}

void HstsStoreAdd(NHstsStore* s, const char* host, u64 maxAge, bool includeSubdomains, i64 now) {
  NString h = StringNull();
  if (!HstsPrepareHost(host, &h)) return;
  i32 found = -1;
  for (i32 i = 0; i < s->count && found < 0; ++i)
    if (StringEquals(&s->entries[i].host, &h)) found = i;
  // A zero age deletes the entry; for an unknown host found is -1, which HstsStoreRemoveAt
  // ignores.
  if (maxAge == 0) {
    HstsStoreRemoveAt(s, found);
    StringRelease(&h);
    return;
  }
  u64 base = static_cast<u64>(now);
  u64 expiry = base + maxAge < base ? ~0ull : base + maxAge;
  if (found < 0) {
    if (s->count == kHstsStoreCapacity) {
      i32 oldest = 0;
      for (i32 i = 1; i < s->count; ++i)
        if (s->entries[i].expiry < s->entries[oldest].expiry) oldest = i;
      // Evicts the entry that expires soonest, dropping count from 256 to 255, so the new host
      // goes into slot 255.
      HstsStoreRemoveAt(s, oldest);
    }
    found = s->count++;
    s->entries[found].host = StringCopy(&h);
  }
  s->entries[found].expiry = expiry;
  s->entries[found].includeSubdomains = includeSubdomains ? 1 : 0;
  StringRelease(&h);
}

bool HstsStoreMatch(const NHstsStore* s, const char* host, i64 now) {
  NString h = StringNull();
  if (!HstsPrepareHost(host, &h)) return false;
  bool match = false;
  i32 hn = StringLength(&h);
  const char* hp = StringData(&h);
  for (i32 i = 0; i < s->count && !match; ++i) {
    const NHstsEntry& e = s->entries[i];
    // An entry is already dead in the second it expires; it is skipped here, not removed.
    if (e.expiry <= static_cast<u64>(now)) continue;
    i32 en = StringLength(&e.host);
    if (StringEquals(&e.host, &h)) match = true;
    else if (e.includeSubdomains && hn > en + 1 && memcmp(hp + hn - en, StringData(&e.host), en) == 0 &&
             hp[hn - en - 1] == '.')
      match = true;
  }
  StringRelease(&h);
  return match;
}
