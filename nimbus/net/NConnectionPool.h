// NHttpConnPool: connections parked while the client talks to other origins. A connection is found
// again only under its route key, which names everything that decides what the connection is: the
// route (direct, remap, SOCKS4, SOCKS5 with its user, HTTP proxy), the host and port it reaches, and the
// settings it was made under (for TLS: verification, pins, trust anchors, suites, client identity).
#pragma once
#include "NClasses/NString.h"

struct NHttpClient;
struct NTcpStream;
struct NTlsConn;
struct NTlsTicketCache;
struct NHttp2Session;

constexpr i32 kPoolSlots = 8;
constexpr i32 kPoolSlotsUsed = 6;
constexpr u32 kPoolIdleExpiryMs = 90000;

typedef u64 (*NHttpPoolClock)();

struct NHttpPoolSlot {
  NTcpStream* stream;  // a plain connection, or
  NTlsConn* tls;       // a TLS connection; neither: the slot is free
  NHttp2Session* session;  // the HTTP/2 session of that TLS connection, or none
  NString key;
  u64 parkedAt;  // pool clock
};

struct NHttpConnPool {
  NHttpPoolSlot slots[kPoolSlots];
  i32 slotsUsed;
  u32 idleExpiryMs;  // 0: never
  u8 noReuse;        // while set nothing is taken from the pool (parking still works)
  NHttpPoolClock clock;  // MonotonicMs; tests set their own
};

bool PoolEnsure(NHttpClient* client);
i32 PoolAcquireSlot(NHttpClient* client);
// Makes a plain connection with this key current, parking the current one first when its key differs.
void PoolParkPlain(NHttpClient* client, const NString* key);
// The same for TLS connections (with their HTTP/2 sessions); one whose session is closed is closed
// instead of parked.
void PoolTakeTls(NHttpClient* client, const NString* key);
// Takes a parked TLS connection with this key and makes it current; true when one was taken.
bool PoolFindTls(NHttpClient* client, const NString* key);
// Closes every parked connection with this key.
void PoolDropHost(NHttpClient* client, const NString* key);
// Closes every parked connection; the pool record stays.
void PoolCloseAll(NHttpClient* client);
void PoolDestroy(NHttpClient* client);
// The ticket cache new TLS connections get: none with tickets off, else the outside cache when set,
// else the client's own, made on first use.
NTlsTicketCache* GetTicketCache(NHttpClient* client);

struct NHttpConnOps;
// How the client releases the connections the transports keep (and how their tasks sleep).
extern const NHttpConnOps kHttpConnOps;
// Closes and frees a stream or a TLS connection made by a transport.
void HttpFreeStream(NTcpStream* stream);
void HttpFreeTls(NTlsConn* conn);
// The route key of a plain request (see above).
NString HttpPlainRouteKey(const NHttpClient* client, const char* connectHost, u16 connectPort, const char* host,
                          u16 port);
// The route key of a TLS connection: the plain route key and the client's TLS settings.
NString HttpTlsRouteKey(const NHttpClient* client, const char* connectHost, u16 connectPort, const char* host,
                        u16 port);
