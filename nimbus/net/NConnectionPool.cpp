/*
 * Keeps idle connections for reuse and builds the keys they are found under. When the client turns
 * to another route, PoolParkPlain or PoolTakeTls moves the current connection into a slot through
 * Park and looks for a parked one through TakeParked. A connection has one owner at a time, the
 * client or a slot, so pointers are set to null on the side that gives it up before anything there
 * is cleaned. The pool record is made on first parking, and slots are reused oldest first when
 * none is free.
 */
#include "NConnectionPool.h"

#include <stdio.h>
#include <string.h>

#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "NClasses/NTcpStream.h"
#include "NHttp2Exchange.h"
#include "NHttp2Session.h"
#include "NHttpClient.h"
#include "NXxh64.h"
#include "tls/NTlsConn.h"
#include "tls/NTlsTickets.h"

void HttpFreeStream(NTcpStream* stream) {
  if (!stream) return;
  TcpStreamClose(stream);
  TcpStreamDestroy(stream);
  MemFree(stream);
}

void HttpFreeTls(NTlsConn* conn) {
  if (!conn) return;
  TlsClose(conn);
  TlsConnDestroy(conn);
  MemFree(conn);
}

namespace {

// The HTTP/2 session goes before the TLS connection it belongs to. Pointers that are already null
// are fine for the two HttpFree functions, which lets TakeParked use this to drop just the key.
void ClearSlot(NHttpPoolSlot* slot) {
  Http2SessionFree(slot->session);
  slot->session = nullptr;
  HttpFreeStream(slot->stream);
  HttpFreeTls(slot->tls);
  slot->stream = nullptr;
  slot->tls = nullptr;
  StringRelease(&slot->key);
  slot->parkedAt = 0;
}

bool SlotFree(const NHttpPoolSlot* slot) { return !slot->stream && !slot->tls; }

// The limit itself still counts as fresh: with 90000, a connection parked 90000 ms ago is kept and
// one parked 90001 ms ago has expired.
bool Expired(const NHttpConnPool* pool, const NHttpPoolSlot* slot, u64 now) {
  return pool->idleExpiryMs != 0 && now - slot->parkedAt > pool->idleExpiryMs;
}

// Clamps the adjustable limit to the array, so loops over it stay within slots.
i32 SlotsUsed(const NHttpConnPool* p) { return p->slotsUsed > kPoolSlots ? kPoolSlots : p->slotsUsed; }

// Puts a connection into a slot, or frees it when the pool has none.
void Park(NHttpClient* c, NTcpStream* stream, NTlsConn* tls, NHttp2Session* session, const NString* key) {
  // Ownership of the connection and session passes to Park on both paths; the key is the caller's,
  // who still releases it.
  i32 index = PoolAcquireSlot(c);
  if (index < 0) {
    Http2SessionFree(session);
    HttpFreeStream(stream);
    HttpFreeTls(tls);
    return;
  }
  NHttpPoolSlot& s = c->pool->slots[index];
  s.stream = stream;
  s.tls = tls;
  s.session = session;
  StringAssign(&s.key, key);
  s.parkedAt = c->pool->clock();
}

// The first fresh parked connection of the kind asked for with this key, its slot emptied (the
// connection handed over); expired ones met on the way are closed. -1 when none.
i32 TakeParked(NHttpClient* c, const NString* key, bool tls, NTcpStream** stream, NTlsConn** conn,
               NHttp2Session** session) {
  NHttpConnPool* p = c->pool;
  if (!p || StringIsEmpty(key) || p->slotsUsed <= 0 || p->noReuse) return -1;
  u64 now = p->clock();
  for (i32 i = 0; i < SlotsUsed(p); ++i) {
    NHttpPoolSlot& s = p->slots[i];
    if ((tls ? !s.tls : !s.stream) || !StringEquals(&s.key, key)) continue;
    // The search goes on after closing a stale match, since a later slot may hold a fresh
    // connection under the same key.
    if (Expired(p, &s, now) || (s.session && s.session->closed)) {
      ClearSlot(&s);
      continue;
    }
    *stream = s.stream;
    *conn = s.tls;
    *session = s.session;
    // Handed over: with these null, ClearSlot releases the key and leaves the connection alone.
    s.stream = nullptr;
    s.tls = nullptr;
    s.session = nullptr;
    ClearSlot(&s);
    return i;
  }
  return -1;
}

}  // namespace

bool PoolEnsure(NHttpClient* c) {
  if (c->pool) return true;
  NHttpConnPool* p = static_cast<NHttpConnPool*>(MemCalloc(1, sizeof(NHttpConnPool)));
  if (!p) return false;
  for (NHttpPoolSlot& s : p->slots) StringInit(&s.key);
  p->slotsUsed = kPoolSlotsUsed;
  p->idleExpiryMs = kPoolIdleExpiryMs;
  p->clock = MonotonicMs;
  c->pool = p;
  return true;
}

// Returns an empty slot, or -1 without a pool or with slotsUsed at 0 or below. With no free slot
// the longest parked connection is closed: for parking times 500, 200 and 900, slot 1 is cleared
// and returned.
i32 PoolAcquireSlot(NHttpClient* c) {
  if (!PoolEnsure(c) || c->pool->slotsUsed <= 0) return -1;
  NHttpConnPool* p = c->pool;
  i32 oldest = 0;
  for (i32 i = 0; i < SlotsUsed(p); ++i) {
    if (SlotFree(&p->slots[i])) return i;
    if (p->slots[i].parkedAt < p->slots[oldest].parkedAt) oldest = i;
  }
  ClearSlot(&p->slots[oldest]);
  return oldest;
}

// Afterwards plainConn is either a connection with this key or null, in which case a new one has
// to be made.
void PoolParkPlain(NHttpClient* c, const NString* key) {
  if (c->plainConn && StringEquals(&c->plainKey, key)) return;
  if (c->plainConn) {
    Park(c, c->plainConn, nullptr, nullptr, &c->plainKey);
    c->plainConn = nullptr;
    StringRelease(&c->plainKey);
  }
  NTcpStream* stream = nullptr;
  NTlsConn* unused = nullptr;
  NHttp2Session* none = nullptr;
  if (TakeParked(c, key, false, &stream, &unused, &none) < 0) return;
  c->plainConn = stream;
  c->plainKey = StringCopy(key);
}

void PoolTakeTls(NHttpClient* c, const NString* key) {
  if (c->tlsConn && !StringEquals(&c->tlsKey, key)) {
    // A closed session makes the connection useless for later requests, so it is not given a slot.
    if (c->http2Session && c->http2Session->closed) {
      HttpCloseConnection(c);
    } else {
      NTlsConn* conn = c->tlsConn;
      NHttp2Session* session = c->http2Session;
      // Copied first because HttpCloseConnection empties tlsKey, which Park needs.
      NString parkedKey = StringCopy(&c->tlsKey);
      // Detached before HttpCloseConnection, which would otherwise close the connection about to
      // be parked.
      c->tlsConn = nullptr;
      c->http2Session = nullptr;
      HttpCloseConnection(c);  // nothing left to close: empties the current host, port and key
      Park(c, nullptr, conn, session, &parkedKey);
      StringRelease(&parkedKey);
    }
  }
  if (!c->tlsConn) PoolFindTls(c, key);
}

bool PoolFindTls(NHttpClient* c, const NString* key) {
  NTcpStream* unused = nullptr;
  NTlsConn* conn = nullptr;
  NHttp2Session* session = nullptr;
  if (TakeParked(c, key, true, &unused, &conn, &session) < 0) return false;
  // Done only after a successful take, so a miss leaves the current connection as it was. Host and
  // port are then filled from the connection taken.
  HttpCloseConnection(c);
  c->tlsConn = conn;
  c->http2Session = session;
  StringAssign(&c->tlsKey, key);
  StringAssignCStr(&c->tlsHost, StringData(&conn->serverName));
  c->tlsPort = conn->serverPort;
  return true;
}

// Walks the whole array, not just the slots in use, so connections parked before slotsUsed was
// lowered are found too.
void PoolDropHost(NHttpClient* c, const NString* key) {
  if (!c->pool) return;
  for (NHttpPoolSlot& s : c->pool->slots)
    if (!SlotFree(&s) && StringEquals(&s.key, key)) ClearSlot(&s);
}

void PoolDestroy(NHttpClient* c) {
  if (!c->pool) return;
  for (NHttpPoolSlot& s : c->pool->slots) ClearSlot(&s);
  MemFree(c->pool);
  c->pool = nullptr;
}

NTlsTicketCache* GetTicketCache(NHttpClient* c) {
  if (!c->sessionTickets) return nullptr;
  if (c->sharedTicketCache) return c->sharedTicketCache;
  if (!c->ticketCache) {
    // When memory runs out the result is null and the next call tries again.
    c->ticketCache = static_cast<NTlsTicketCache*>(MemAlloc(sizeof(NTlsTicketCache)));
    if (c->ticketCache) TicketCacheInit(c->ticketCache);
  }
  return c->ticketCache;
}

void PoolCloseAll(NHttpClient* c) {
  if (!c->pool) return;
  for (NHttpPoolSlot& s : c->pool->slots) ClearSlot(&s);
}

// The first route set wins, in the order SOCKS5, SOCKS4, HTTP proxy, direct. connectHost and
// connectPort enter the key only on the direct route; the target, local binding and address family
// are added for all routes.
NString HttpPlainRouteKey(const NHttpClient* c, const char* connectHost, u16 connectPort, const char* host,
                          u16 port) {
  NString key = StringNull();
  if (!StringIsEmpty(&c->socks5Host)) {
    StringFormat(&key, "socks5 %s:%u user=%s", StringData(&c->socks5Host), c->socks5Port, StringData(&c->socks5User));
  } else if (!StringIsEmpty(&c->socks4Host)) {
    StringFormat(&key, "socks4 %s:%u id=%s 4a=%u", StringData(&c->socks4Host), c->socks4Port,
                 StringData(&c->socks4UserId), c->socks4a);
  } else if (!StringIsEmpty(&c->proxyHost)) {
    StringFormat(&key, "proxy %s:%u", StringData(&c->proxyHost), c->proxyPort);
  } else {
    StringFormat(&key, "direct %s:%u", connectHost, connectPort);
  }
  NString rest = StringNull();
  StringFormat(&rest, " target %s:%u bind %s:%u family %d", host, port, StringData(&c->localAddress), c->localPort,
               c->ipFamily);
  StringAppend(&key, &rest);
  StringRelease(&rest);
  return key;
}

namespace {

// One digest over every byte array that decides whom a TLS connection trusts or presents.
u64 TlsMaterialDigest(const NHttpClient* c) {
  // Each digest seeds the next, so the result depends on the order of the items as well as their
  // bytes.
  u64 h = Xxh64(StringData(&c->pinnedKeys), StringLength(&c->pinnedKeys), 0);
  i32 anchors = c->trustAnchorCount < 0 ? 0 : (c->trustAnchorCount > 8 ? 8 : c->trustAnchorCount);
  for (i32 i = 0; i < anchors; ++i) h = Xxh64(BytesData(&c->trustAnchors[i]), BytesSize(&c->trustAnchors[i]), h);
  // Identity bytes count only while in use; a stored but unused identity does not keep connections
  // from being shared.
  if (c->clientIdentityInUse) {
    h = Xxh64(BytesData(&c->clientKeyBytes), BytesSize(&c->clientKeyBytes), h);
    if (c->clientIdentity) h = Xxh64(c->clientIdentity, sizeof(*c->clientIdentity), h);
  }
  return h;
}

}  // namespace

// Connections made under different TLS settings get different keys, so changing a setting stops
// older connections from being picked up.
NString HttpTlsRouteKey(const NHttpClient* c, const char* connectHost, u16 connectPort, const char* host, u16 port) {
  NString key = HttpPlainRouteKey(c, connectHost, connectPort, host, port);
  NString tls = StringNull();
  StringFormat(&tls, " tls insecure=%u ocsp=%u hybrid=%u suites=%d:%04x%04x%04x identity=%u anchors=%d material=%016llx",
               c->tlsInsecure, c->requireOcsp, c->hybridKeyShare, c->cipherSuiteCount, c->cipherSuites[0],
               c->cipherSuites[1], c->cipherSuites[2], c->clientIdentityInUse, c->trustAnchorCount,
               static_cast<unsigned long long>(TlsMaterialDigest(c)));
  StringAppend(&key, &tls);
  StringRelease(&tls);
  return key;
}
