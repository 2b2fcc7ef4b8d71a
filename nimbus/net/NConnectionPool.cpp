#include "NConnectionPool.h"

#include <stdio.h>
#include <string.h>

#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "NClasses/NTcpStream.h"
#include "NHttpClient.h"

void HttpFreeStream(NTcpStream* stream) {
  if (!stream) return;
  TcpStreamClose(stream);
  TcpStreamDestroy(stream);
  MemFree(stream);
}

namespace {

void ClearSlot(NHttpPoolSlot* slot) {
  HttpFreeStream(slot->stream);
  slot->stream = nullptr;
  StringRelease(&slot->key);
  slot->parkedAt = 0;
}

bool Expired(const NHttpConnPool* pool, const NHttpPoolSlot* slot, u64 now) {
  return pool->idleExpiryMs != 0 && now - slot->parkedAt > pool->idleExpiryMs;
}

}  // namespace

bool PoolEnsure(NHttpClient* c) {
  if (c->pool) return true;
  NHttpConnPool* p = static_cast<NHttpConnPool*>(MemCalloc(1, sizeof(NHttpConnPool)));
  if (!p) return false;
  for (NHttpPoolSlot& s : p->slots) StringInit(&s.key);
  p->slotsUsed = kPoolSlotsUsed;
  p->idleExpiryMs = kPoolIdleExpiryMs;
  c->pool = p;
  return true;
}

i32 PoolAcquireSlot(NHttpClient* c) {
  if (!PoolEnsure(c) || c->pool->slotsUsed <= 0) return -1;
  NHttpConnPool* p = c->pool;
  i32 used = p->slotsUsed > kPoolSlots ? kPoolSlots : p->slotsUsed;
  i32 oldest = 0;
  for (i32 i = 0; i < used; ++i) {
    if (!p->slots[i].stream) return i;
    if (p->slots[i].parkedAt < p->slots[oldest].parkedAt) oldest = i;
  }
  ClearSlot(&p->slots[oldest]);
  return oldest;
}

void PoolParkPlain(NHttpClient* c, const NString* key) {
  if (c->plainConn && StringEquals(&c->plainKey, key)) return;
  if (c->plainConn) {
    i32 slot = PoolAcquireSlot(c);
    if (slot < 0) {
      HttpFreeStream(c->plainConn);
    } else {
      NHttpPoolSlot& s = c->pool->slots[slot];
      s.stream = c->plainConn;
      StringAssign(&s.key, &c->plainKey);
      s.parkedAt = MonotonicMs();
    }
    c->plainConn = nullptr;
    StringRelease(&c->plainKey);
  }
  NHttpConnPool* p = c->pool;
  if (!p || StringIsEmpty(key) || p->slotsUsed <= 0 || p->noReuse) return;
  u64 now = MonotonicMs();
  i32 used = p->slotsUsed > kPoolSlots ? kPoolSlots : p->slotsUsed;
  for (i32 i = 0; i < used; ++i) {
    NHttpPoolSlot& s = p->slots[i];
    if (!s.stream || !StringEquals(&s.key, key)) continue;
    if (Expired(p, &s, now)) {
      ClearSlot(&s);
      continue;
    }
    c->plainConn = s.stream;
    c->plainKey = StringCopy(key);
    s.stream = nullptr;
    ClearSlot(&s);
    return;
  }
}

void PoolDropHost(NHttpClient* c, const NString* key) {
  if (!c->pool) return;
  for (NHttpPoolSlot& s : c->pool->slots)
    if (s.stream && StringEquals(&s.key, key)) ClearSlot(&s);
}

void PoolDestroy(NHttpClient* c) {
  if (!c->pool) return;
  for (NHttpPoolSlot& s : c->pool->slots) ClearSlot(&s);
  MemFree(c->pool);
  c->pool = nullptr;
}

namespace {

void DropPlain(NHttpClient* c) {
  HttpFreeStream(c->plainConn);
  c->plainConn = nullptr;
}

void ClosePooled(NHttpClient* c) {
  if (!c->pool) return;
  for (NHttpPoolSlot& s : c->pool->slots) ClearSlot(&s);
}

}  // namespace

const NHttpConnOps kHttpPlainConnOps = {DropPlain, ClosePooled, PoolDestroy, TaskSleepMs};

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
