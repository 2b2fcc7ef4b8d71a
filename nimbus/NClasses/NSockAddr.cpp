/*
 * Fills and compares address records in memory without system calls. Two cleared records do not
 * compare equal, because family 0 means there is no address.
 */
#include <string.h>

#include "NSocket.h"

void SockAddrClear(NSockAddr* a) { memset(a, 0, sizeof(*a)); }

bool SockAddrEqual(const NSockAddr* a, const NSockAddr* b) {
  if (!a || !b || a->family == 0 || a->family != b->family) return false;
  return memcmp(a->address, b->address, a->family == 4 ? 4 : 16) == 0;
}

const u8* SockAddrIpv6Bytes(const NSockAddr* a) { return a && a->family == 6 ? a->address : nullptr; }

NSockAddr* SockAddrAny(NSockAddr* out, bool ipv6, u16 port) {
  SockAddrClear(out);
  out->family = ipv6 ? 6 : 4;
  out->port = port;
  return out;
}
