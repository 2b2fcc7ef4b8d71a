// The release table the transports install in the client: kept apart from the pool so that code
// working on the client and its pool alone needs no fiber code.
#include "NConnectionPool.h"
#include "NClasses/NMemory.h"
#include "NHttpClient.h"
#include "tls/NTlsTickets.h"

namespace {

void DropPlain(NHttpClient* c) {
  HttpFreeStream(c->plainConn);
  c->plainConn = nullptr;
}

void DropTls(NHttpClient* c) {
  HttpFreeTls(c->tlsConn);
  c->tlsConn = nullptr;
}

void DestroyAll(NHttpClient* c) {
  PoolDestroy(c);
  DropTls(c);
  if (c->ticketCache) {
    TicketCacheDestroy(c->ticketCache);
    MemFree(c->ticketCache);
    c->ticketCache = nullptr;
  }
}

}  // namespace

const NHttpConnOps kHttpConnOps = {DropPlain, DropTls, PoolCloseAll, DestroyAll, TaskSleepMs};
