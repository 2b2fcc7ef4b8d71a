// The release table the transports install in the client: kept apart from the pool so that code
// working on the client and its pool alone needs no fiber code.
#include "NConnectionPool.h"
#include "NClasses/NMemory.h"
#include "NHttp2Exchange.h"
#include "NHttp2Queue.h"
#include "NHttpClient.h"
#include "tls/NTlsTickets.h"

namespace {

void DropPlain(NHttpClient* c) {
  HttpFreeStream(c->plainConn);
  c->plainConn = nullptr;
}

// The connection's HTTP/2 session goes with it.
void DropTls(NHttpClient* c) {
  Http2SessionFree(c->http2Session);
  c->http2Session = nullptr;
  HttpFreeTls(c->tlsConn);
  c->tlsConn = nullptr;
}

void DestroyAll(NHttpClient* c) {
  PoolDestroy(c);
  DropTls(c);
  Http2QueueFree(c);
  if (c->ticketCache) {
    TicketCacheDestroy(c->ticketCache);
    MemFree(c->ticketCache);
    c->ticketCache = nullptr;
  }
}

}  // namespace

const NHttpConnOps kHttpConnOps = {DropPlain, DropTls, PoolCloseAll, DestroyAll, TaskSleepMs};
