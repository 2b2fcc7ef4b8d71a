// NHttpConnPool: plain connections parked while the client talks to other origins. A connection is
// found again only under its route key, which names everything that decides what the connection is:
// the route (direct, remap, SOCKS4, SOCKS5 with its user, HTTP proxy), the host and port it reaches,
// and the security settings it was made under.
#pragma once
#include "NClasses/NString.h"

struct NHttpClient;
struct NTcpStream;

constexpr i32 kPoolSlots = 8;
constexpr i32 kPoolSlotsUsed = 6;
constexpr u32 kPoolIdleExpiryMs = 90000;

struct NHttpPoolSlot {
  NTcpStream* stream;  // none: the slot is free
  NString key;
  u64 parkedAt;  // MonotonicMs
};

struct NHttpConnPool {
  NHttpPoolSlot slots[kPoolSlots];
  i32 slotsUsed;
  u32 idleExpiryMs;  // 0: never
  u8 noReuse;        // while set nothing is taken from the pool (parking still works)
};

bool PoolEnsure(NHttpClient* client);
i32 PoolAcquireSlot(NHttpClient* client);
// Makes a connection with this key current, parking the current one first when its key differs.
void PoolParkPlain(NHttpClient* client, const NString* key);
void PoolDropHost(NHttpClient* client, const NString* key);
void PoolDestroy(NHttpClient* client);
struct NHttpConnOps;
// How the client releases what the plain path keeps.
extern const NHttpConnOps kHttpPlainConnOps;
// Closes and frees a stream made by the plain path.
void HttpFreeStream(NTcpStream* stream);
// The route key of a plain request (see above).
NString HttpPlainRouteKey(const NHttpClient* client, const char* connectHost, u16 connectPort, const char* host,
                          u16 port);
