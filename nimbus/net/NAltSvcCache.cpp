/*
 * Parses Alt-Svc header values and remembers, per origin, which alternative endpoints were offered
 * and until when. Storing splits the header into alternatives, drops what the origin had before
 * and appends the new ones to a fixed array, evicting when it is full. Lookup passes over expired
 * entries but does not remove them. Storing and lookup build the origin key the same way, and both
 * must be given now in seconds on the same clock, since expiry is now plus the max age.
 */
#include "NAltSvcCache.h"

#include <stdio.h>
#include <string.h>

#include "NHttpHeaders.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void Trim(const char** p, const char** end) {
  while (*p < *end && IsBlank(**p)) ++*p;
  while (*end > *p && IsBlank((*end)[-1])) --*end;
}

// Lower-case host without one trailing dot, ":" and the port.
NString OriginKey(const char* host, u16 port) {
  // "Example.COM." with port 443 becomes "example.com:443", so spellings of one host share a key.
  i32 n = static_cast<i32>(strlen(host));
  if (n > 0 && host[n - 1] == '.') --n;
  NString key = StringFromData(host, n);
  StringToLower(&key);
  // Fits the longest case, ":65535" with its terminator, in 7 bytes.
  char buf[8];
  snprintf(buf, sizeof buf, ":%u", port);
  StringAppendCStr(&key, buf);
  return key;
}

void ValueInit(NAltSvcValue* v) {
  StringInit(&v->protocol);
  StringInit(&v->host);
  v->port = 0;
  // One day in seconds, used when the alternative has no "ma" parameter.
  v->maxAge = 86400;
}

bool ParseDigits(const char* p, const char* end, u64 max, u64* out) {
  if (p == end) return false;
  u64 v = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<u64>(*p - '0');
    // Tested after each digit, so v never exceeds max before the next multiplication. With the
    // limits used here the 64-bit value cannot wrap, however many digits follow.
    if (v > max) return false;
  }
  *out = v;
  return true;
}

// Fills the gap with the last entry, so the order of entries is not kept. The strings move with
// the assignment, and the vacated slot is reinitialised so that two slots never own the same
// string.
void RemoveAt(NAltSvcCache* c, i32 i) {
  NAltSvcEntry& e = c->entries[i];
  StringRelease(&e.originKey);
  StringRelease(&e.protocol);
  StringRelease(&e.host);
  i32 last = --c->count;
  if (i != last) {
    e = c->entries[last];
    StringInit(&c->entries[last].originKey);
    StringInit(&c->entries[last].protocol);
    StringInit(&c->entries[last].host);
  }
}

}  // namespace

void AltSvcValueRelease(NAltSvcValue* v) {
  StringRelease(&v->protocol);
  StringRelease(&v->host);
}

// Parses one alternative: h3=":443"; ma=3600 gives protocol h3, an empty host, port 443 and maxAge
// 3600. The strings in out are filled only at the very end, so after a failure there is nothing to
// release. Whatever out held before is overwritten, not released.
bool ParseAltSvcValue(const char* text, i32 length, NAltSvcValue* out) {
  ValueInit(out);
  const char* p = text;
  const char* end = text + length;
  Trim(&p, &end);
  if (p == end) return false;
  const char* eq = static_cast<const char*>(memchr(p, '=', end - p));
  if (!eq) return false;
  const char* idEnd = eq;
  while (idEnd > p && IsBlank(idEnd[-1])) --idEnd;
  if (idEnd == p) return false;
  const char* q = eq + 1;
  while (q < end && IsBlank(*q)) ++q;
  if (q >= end || *q != '"') return false;
  const char* auth = q + 1;
  const char* close = static_cast<const char*>(memchr(auth, '"', end - auth));
  if (!close) return false;
  const char* colon = nullptr;
  // The last colon separates the port, so "[::1]:443" keeps its bracketed host whole.
  for (const char* c = auth; c < close; ++c)
    if (*c == ':') colon = c;
  u64 port = 0;
  if (!colon || !ParseDigits(colon + 1, close, 65535, &port) || port == 0) return false;
  NAltSvcValue v;
  ValueInit(&v);
  q = close + 1;
  // Each round takes one parameter and consumes at least one character, so the loop ends. Unknown
  // names are skipped along with their values, and a repeated "ma" overrides the earlier one.
  while (q < end) {
    while (q < end && (IsBlank(*q) || *q == ';')) ++q;
    if (q >= end) break;
    const char* name = q;
    while (q < end && *q != '=' && *q != ';' && !IsBlank(*q)) ++q;
    const char* nameEnd = q;
    while (q < end && IsBlank(*q)) ++q;
    const char* val = nullptr;
    const char* valEnd = nullptr;
    if (q < end && *q == '=') {
      ++q;
      while (q < end && IsBlank(*q)) ++q;
      // A quoted value may contain blanks and semicolons; one without a closing quote spoils the
      // whole alternative.
      if (q < end && *q == '"') {
        val = q + 1;
        valEnd = static_cast<const char*>(memchr(val, '"', end - val));
        if (!valEnd) return false;
        q = valEnd + 1;
      } else {
        val = q;
        while (q < end && !IsBlank(*q) && *q != ';') ++q;
        valEnd = q;
      }
    }
    if (TokenEqualsNoCase(name, static_cast<i32>(nameEnd - name), "ma")) {
      u64 ma = 0;
      if (!val || !ParseDigits(val, valEnd, 4294967295ull, &ma)) return false;
      v.maxAge = static_cast<u32>(ma);
    }
  }
  out->protocol = StringFromData(p, static_cast<i32>(idEnd - p));
  out->host = StringFromData(auth, static_cast<i32>(colon - auth));
  out->port = static_cast<u16>(port);
  out->maxAge = v.maxAge;
  return true;
}

i32 ParseAltSvcHeader(const char* value, NAltSvcValue* out, i32 room, bool* clear) {
  if (clear) *clear = false;
  if (!value) return 0;
  const char* p = value;
  while (IsBlank(*p)) ++p;
  const char* t = p;
  while (*t && *t != ',' && !IsBlank(*t)) ++t;
  // "clear" counts only when it stands alone. In a list such as clear, h3=":443" it is treated as
  // an ordinary piece and dropped for lack of an equals sign.
  if (TokenEqualsNoCase(p, static_cast<i32>(t - p), "clear")) {
    const char* rest = t;
    while (IsBlank(*rest)) ++rest;
    if (!*rest) {
      if (clear) *clear = true;
      return 0;
    }
  }
  i32 count = 0;
  const char* piece = p;
  bool quoted = false;
  for (const char* c = p;; ++c) {
    if (*c == '"') quoted = !quoted;
    // Commas inside quotes do not split. The terminator ends the last piece even when a quote is
    // still open.
    if (*c && (*c != ',' || quoted)) continue;
    // A piece that fails is skipped and its slot used for the next one. Once room is used up,
    // further alternatives are ignored.
    if (count < room && ParseAltSvcValue(piece, static_cast<i32>(c - piece), &out[count])) {
      // The parser refuses an empty id, so an empty protocol here means that the string could not
      // be made.
      if (StringIsEmpty(&out[count].protocol)) AltSvcValueRelease(&out[count]);
      else ++count;
    }
    if (!*c) break;
    piece = c + 1;
  }
  return count;
}

void AltSvcCacheInit(NAltSvcCache* c) {
  for (i32 i = 0; i < kAltSvcCapacity; ++i) {
    StringInit(&c->entries[i].originKey);
    StringInit(&c->entries[i].protocol);
    StringInit(&c->entries[i].host);
    c->entries[i].port = 0;
    c->entries[i].expiry = 0;
  }
  c->count = 0;
}

void AltSvcCacheDestroy(NAltSvcCache* c) {
  while (c->count > 0) RemoveAt(c, c->count - 1);
}

void AltSvcCacheStore(NAltSvcCache* c, const char* host, u16 port, const char* value, i64 now) {
  if (!host || !*host || !value) return;
  NString key = OriginKey(host, port);
  NAltSvcValue values[kAltSvcValuesMax];
  bool clear = false;
  i32 n = ParseAltSvcHeader(value, values, kAltSvcValuesMax, &clear);
  // A header without any usable alternative leaves the origin's earlier entries in place.
  if (clear || n > 0) {
    // Walking backwards is what makes RemoveAt usable here: the entry it moves into slot i comes
    // from the end and has already been checked.
    for (i32 i = c->count - 1; i >= 0; --i)
      if (StringEquals(&c->entries[i].originKey, &key)) RemoveAt(c, i);
  }
  for (i32 k = 0; k < n; ++k) {
    if (c->count == kAltSvcCapacity) {
      // The entry that expires soonest makes room, whichever origin it belongs to and whenever it
      // was stored.
      i32 oldest = 0;
      for (i32 i = 1; i < c->count; ++i)
        if (c->entries[i].expiry < c->entries[oldest].expiry) oldest = i;
      RemoveAt(c, oldest);
    }
    NAltSvcEntry& e = c->entries[c->count++];
    e.originKey = StringCopy(&key);
    e.protocol = StringCopy(&values[k].protocol);
    // An empty host means the origin's own, recovered by cutting the port off the key:
    // "example.com:443" gives "example.com".
    if (StringIsEmpty(&values[k].host)) {
      i32 colon = StringFindLastChar(&key, ':');
      e.host = StringLeft(&key, colon);
    } else {
      e.host = StringCopy(&values[k].host);
      StringToLower(&e.host);
    }
    e.port = values[k].port;
    u64 base = static_cast<u64>(now);
    // A sum that wraps is held at the largest value. With ma=0 the expiry equals now, which lookup
    // already treats as expired.
    e.expiry = base + values[k].maxAge < base ? ~0ull : base + values[k].maxAge;
    AltSvcValueRelease(&values[k]);
  }
  StringRelease(&key);
}

// Prefers the first live entry whose protocol is wanted, otherwise falls back to the first live
// entry of the origin. The protocol returned may therefore differ from wanted, and callers that
// care must check it. Without a match the outputs stay untouched.
bool AltSvcCacheLookup(const NAltSvcCache* c, const char* host, u16 port, const char* wanted, NString* protocol,
                       NString* altHost, u16* altPort, i64 now) {
  if (!host || !*host) return false;
  NString key = OriginKey(host, port);
  i32 chosen = -1;
  for (i32 i = 0; i < c->count; ++i) {
    const NAltSvcEntry& e = c->entries[i];
    if (e.expiry <= static_cast<u64>(now) || !StringEquals(&e.originKey, &key)) continue;
    if (wanted && StringCompareCStr(&e.protocol, wanted) == 0) {
      chosen = i;
      break;
    }
    if (chosen < 0) chosen = i;
  }
  StringRelease(&key);
  if (chosen < 0) return false;
  const NAltSvcEntry& e = c->entries[chosen];
  if (protocol) StringAssign(protocol, &e.protocol);
  if (altHost) StringAssign(altHost, &e.host);
  if (altPort) *altPort = e.port;
  return true;
}
