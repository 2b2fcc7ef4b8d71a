// Running requests over an HTTP/2 session: submission, the driver's read loop and the hand-over of the
// driving role between the tasks that share the connection.
#include "NHttp2Exchange.h"

#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "NCookieJar.h"
#include "NHttp2Queue.h"
#include "NHttp2Session.h"
#include "NHttpClient.h"
#include "NHttpResponse.h"
#include "NHttpSource.h"
#include "NHttpStream.h"

namespace {

constexpr i32 kReadBuffer = 16384;

struct Exchange {
  NHttpClient* client;
  NHttpSource* conn;
  NHttp2Session* session;
  NHttp2Queue* queue;
  NHttp2WakeSlot* slot;
  i32 timeoutMs;
};

// Ends the connection for every stream on it, not only the caller's.
void FailConnection(Exchange* x, u32 goAwayCode, i32 error) {
  H2GoAway(x->session, goAwayCode, nullptr);
  Http2FailAll(x->client, x->queue, error, x->client->dataReceived != 0);
  Http2PumpFrames(x->client, x->conn, x->session, x->queue);  // best effort: tell the peer why
}

bool SomeStreamUnsent(const NHttp2Queue* q) {
  for (const NHttpStream* st = q->head; st; st = st->next)
    if (!st->done && !st->sent) return true;
  return false;
}

// One read and everything it brings; false when the turn must end.
bool ReadOnce(Exchange* x, u8* buffer) {
  NHttpClient* c = x->client;
  i32 budget = HttpWaitBudget(c, x->timeoutMs);
  i32 n = budget < 0 ? -2 : x->conn->ops->read(x->conn, buffer, kReadBuffer, static_cast<u32>(budget));
  if (n <= 0) {
    i32 error = n == -51 ? kHttpErrReceive : n == -2 ? kHttpErrTimeout : 0;
    FailConnection(x, kH2InternalError, error);
    return false;
  }
  c->dataReceived = 1;
  bool fed = H2Feed(x->session, buffer, static_cast<u32>(n));
  // Answers completed by the frames before a protocol error are delivered before the connection fails.
  NH2Event e;
  while (H2TakeEvent(x->session, &e)) {
    Http2HandleEvent(c, x->session, x->queue, &e);
    H2EventRelease(&e);
  }
  if (!fed) {
    FailConnection(x, kH2ProtocolError, kHttpErrReceive);
    return false;
  }
  i32 error = Http2PumpFrames(c, x->conn, x->session, x->queue);
  if (error != 0 && SomeStreamUnsent(x->queue)) {
    FailConnection(x, kH2InternalError, error);
    return false;
  }
  return true;
}

// The first queued stream of another submitter that sleeps: it becomes the next driver.
void HandOver(Exchange* x) {
  for (NHttpStream* st = x->queue->head; st; st = st->next) {
    if (st->waiter && st->waiter != x->slot && st->waiter->sleeping) {
      Http2WakeSlot(x->queue, st->waiter);
      return;
    }
  }
}

// One driving turn: reads until the queue is empty or the driver's own streams are done.
void Drive(Exchange* x) {
  NHttp2Queue* q = x->queue;
  q->driving = 1;
  u8* buffer = static_cast<u8*>(MemAlloc(kReadBuffer));
  if (!buffer) Http2FailAll(x->client, q, kHttpErrMemory, x->client->dataReceived != 0);
  while (buffer && q->head && x->slot->unfinished > 0)
    if (!ReadOnce(x, buffer)) break;
  MemFree(buffer);
  q->driving = 0;
  HandOver(x);
}

void FailOwn(Exchange* x, NHttpStream** streams, i32 count, i32 error) {
  for (i32 i = 0; i < count; ++i) Http2StreamDone(x->client, x->queue, streams[i], false, error);
}

}  // namespace

bool Http2Run(NHttpClient* c, NHttpSource* conn, NHttp2Session* s, NHttpStream** streams, i32 count,
              i32 timeoutMs) {
  NHttp2Queue own;
  Http2QueueInit(&own);
  NHttp2Queue* q = s == c->http2Session ? GetHttp2Queue(c) : nullptr;
  if (!q) q = &own;
  NHttp2WakeSlot slot = {nullptr, count, count};
  for (i32 i = 0; i < count; ++i) {
    streams[i]->waiter = &slot;
    Http2QueueAppend(q, streams[i]);
  }
  Exchange x = {c, conn, s, q, &slot, timeoutMs};
  i32 error = Http2PumpFrames(c, conn, s, q);
  if (error != 0) {
    H2GoAway(s, kH2InternalError, nullptr);
    Http2FailAll(c, q, error, c->dataReceived != 0);
    if (c->lastError == 0) c->lastError = error;
    Http2QueueRelease(&own);
    return false;
  }
  while (slot.unfinished > 0) {
    if (!q->driving) Drive(&x);
    else if (!Http2SleepInSlot(c, q, &slot)) FailOwn(&x, streams, count, kHttpErrReceive);
  }
  Http2QueueRelease(&own);
  for (i32 i = 0; i < count; ++i) {
    if (streams[i]->success) continue;
    if (c->lastError == 0) c->lastError = streams[i]->error ? streams[i]->error : kHttpErrReceive;
    return false;
  }
  return true;
}

void Http2DrainIdle(NHttpClient* c, NHttpSource* conn, NHttp2Session* s, i32 timeoutMs) {
  NHttp2Queue* q = s == c->http2Session ? c->http2Queue : nullptr;
  if (q && !Http2QueueIdle(q)) return;
  NHttp2Queue own;
  Http2QueueInit(&own);
  if (!q) q = &own;
  // While it reads, the drain is the connection's driver: other submitters queue and sleep.
  q->driving = 1;
  u8* buffer = nullptr;
  while (!s->stopped && conn->ops->hasInput(conn)) {
    if (!buffer) buffer = static_cast<u8*>(MemAlloc(kReadBuffer));
    i32 budget = HttpWaitBudget(c, timeoutMs);
    i32 n = !buffer || budget < 0 ? -2 : conn->ops->read(conn, buffer, kReadBuffer, static_cast<u32>(budget));
    // A session whose connection ended, failed or cannot be read now takes no new stream.
    if (n <= 0 || !H2Feed(s, buffer, static_cast<u32>(n))) {
      if (!s->stopped) H2GoAway(s, kH2InternalError, nullptr);
      break;
    }
    NH2Event e;
    while (H2TakeEvent(s, &e)) {
      Http2HandleEvent(c, s, q, &e);
      H2EventRelease(&e);
    }
  }
  MemFree(buffer);
  Http2PumpFrames(c, conn, s, q);  // acknowledgements, or the GOAWAY that says why
  q->driving = 0;
  Exchange x = {c, conn, s, q, nullptr, timeoutMs};
  HandOver(&x);
  Http2QueueRelease(&own);
}

bool Http2SubmitOver(NHttpClient* c, NHttpSource* conn, bool current, const char* method, const char* host,
                     u16 port, const char* path, const void* body, i32 bodyLength, const char* contentType,
                     NHttpResponse* r, i32 timeoutMs) {
  NHttp2Session own;
  NHttp2Session* s = current ? c->http2Session : nullptr;
  if (!s) {
    H2SessionInit(&own);
    H2StartClient(&own);
    s = &own;
  }
  NHttpStream st;
  HttpStreamInit(&st);
  StringAssignCStr(&st.method, method && *method ? method : "GET");
  StringAssignCStr(&st.host, host ? host : "");
  st.port = port;
  StringAssignCStr(&st.path, path && *path ? path : "/");
  st.body = static_cast<const u8*>(body);
  st.bodyLength = body ? bodyLength : 0;
  StringAssignCStr(&st.contentType, contentType ? contentType : "");
  StringAssign(&st.userAgent, &c->userAgent);
  StringAssign(&st.extraHeaders, &c->extraHeaders);
  st.response = r;
  st.submitTime = MonotonicMs();
  if (c->cookies)
    CookieHeaderFor(&c->cookieJar, &st.cookie, StringData(&st.host), StringData(&st.path), true, NowUnixSeconds());
  NHttpStream* list[1] = {&st};
  bool ok = Http2Run(c, conn, s, list, 1, timeoutMs);
  c->requestUnprocessed = !ok && st.unprocessed;
  HttpStreamDestroy(&st);
  if (s == &own) H2SessionDestroy(&own);
  return ok;
}

void Http2SessionFree(NHttp2Session* s) {
  if (!s) return;
  H2SessionDestroy(s);
  MemFree(s);
}
