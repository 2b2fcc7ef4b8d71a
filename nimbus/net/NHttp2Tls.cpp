// The HTTP/2 exchange over the client's TLS connections, where tasks sleep as fibers of the loop.
#include "NHttp2Exchange.h"
#include "NHttp2Queue.h"
#include "NHttpClient.h"
#include "NHttpSource.h"

bool Http2Submit(NHttpClient* c, NTlsConn* conn, const char* method, const char* host, u16 port, const char* path,
                 const void* body, i32 bodyLength, const char* contentType, NHttpResponse* r, i32 timeoutMs) {
  if (conn == c->tlsConn && c->http2Session) {
    NHttp2Queue* q = GetHttp2Queue(c);
    if (q) q->waitOps = &kHttp2TaskWaits;
  }
  NHttpTlsSource source;
  HttpTlsSourceInit(&source, conn);
  return Http2SubmitOver(c, &source.base, conn == c->tlsConn, method, host, port, path, body, bodyLength,
                         contentType, r, timeoutMs);
}
