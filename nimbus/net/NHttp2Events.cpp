// What the session's events do to the queued streams: response fields, body bytes, stream ends and the
// peer's GOAWAY.
#include <string.h>

#include "NClasses/NClock.h"
#include "NHttp2Exchange.h"
#include "NHttp2Queue.h"
#include "NHttp2Session.h"
#include "NHttpClient.h"
#include "NHttpHeaders.h"
#include "NHttpResponse.h"
#include "NHttpStream.h"

namespace {

NHttpStream* FindStream(NHttp2Queue* q, u32 id) {
  if (id == 0) return nullptr;
  for (NHttpStream* st = q->head; st; st = st->next)
    if (st->streamId == id) return st;
  return nullptr;
}

// Stops the stream at the peer and fails it.
void Cancel(NHttpClient* c, NHttp2Session* s, NHttp2Queue* q, NHttpStream* st, u32 code, i32 error) {
  if (!st->ended) H2ResetStream(s, st->streamId, code);
  Http2StreamDone(c, q, st, false, error);
}

// A decimal status of three digits; -1 otherwise.
i32 ParseStatus(const NString* value) {
  if (StringLength(value) != 3) return -1;
  const char* v = StringData(value);
  i32 n = 0;
  for (i32 i = 0; i < 3; ++i) {
    if (v[i] < '0' || v[i] > '9') return -1;
    n = n * 10 + (v[i] - '0');
  }
  return n;
}

bool AppendField(NHttpStream* st, const NHpackField* f) {
  return HttpBufferAppend(&st->headerText, StringData(&f->name), StringLength(&f->name)) &&
         HttpBufferAppend(&st->headerText, ": ", 2) &&
         HttpBufferAppend(&st->headerText, StringData(&f->value), StringLength(&f->value)) &&
         HttpBufferAppend(&st->headerText, "\r\n", 2);
}

bool WillFollow(const NHttpClient* c, const NHttpResponse* r) {
  return r->status >= 300 && r->status <= 399 && !StringIsEmpty(&r->location) && c->maxRedirects > 0;
}

// The first final HEADERS: the response learns its status and fields; false when the stream is over.
bool FinalHeaders(NHttpClient* c, NHttp2Session* s, NHttp2Queue* q, NHttpStream* st) {
  NHttpResponse* r = st->response;
  st->headersSeen = 1;
  if (!r) return true;
  r->status = st->status;
  u8 bad = 0, conflict = 0;
  ParseResponseHeaders(st->headerText.data, st->headerText.size, r, &bad, &conflict);
  if (bad) {
    Cancel(c, s, q, st, kH2ProtocolError, kHttpErrReceive);
    return false;
  }
  r->firstByteMs = static_cast<i32>(MonotonicMs() - st->submitTime);
  st->streaming = c->onData && !WillFollow(c, r) && st->waiter && st->waiter->streams == 1;
  if (st->streaming && c->onResponse && !c->onResponse(r, c->callbackUser)) {
    st->aborted = 1;
    if (!st->ended) H2ResetStream(s, st->streamId, kH2Cancel);
  }
  return true;
}

void OnHeaders(NHttpClient* c, NHttp2Session* s, NHttp2Queue* q, NHttpStream* st, const NH2Event* e) {
  bool final = !st->headersSeen;
  for (u32 i = 0; i < e->fieldCount; ++i) {
    const NHpackField* f = &e->fields[i];
    if (StringData(&f->name)[0] == ':') {
      if (final && StringCompareCStr(&f->name, ":status") == 0) st->status = ParseStatus(&f->value);
      continue;
    }
    if (!AppendField(st, f)) {
      Cancel(c, s, q, st, kH2Cancel, kHttpErrMemory);
      return;
    }
  }
  if (e->endStream) st->ended = 1;
  if (!final) return;  // trailers: their fields join the header text
  if (st->status >= 100 && st->status < 200 && !e->endStream) {
    st->headerText.size = 0;  // an interim answer: the final one follows
    st->status = -1;
    return;
  }
  FinalHeaders(c, s, q, st);
}

void OnData(NHttpClient* c, NHttp2Session* s, NHttp2Queue* q, NHttpStream* st, const NH2Event* e) {
  if (!st->headersSeen) {  // body bytes before the answer's fields: a malformed response
    Cancel(c, s, q, st, kH2ProtocolError, kHttpErrReceive);
    return;
  }
  if (e->endStream) st->ended = 1;
  if (st->aborted) return;
  i32 n = static_cast<i32>(BytesSize(&e->data));
  if (c->maxBody > 0 && st->bodyTotal + n > c->maxBody) {
    Cancel(c, s, q, st, kH2Cancel, kHttpErrReceive);
    return;
  }
  if (st->streaming) {
    st->bodyTotal += n;
    if (n > 0 && !c->onData(BytesData(&e->data), n, c->callbackUser)) {
      st->aborted = 1;
      if (!st->ended) H2ResetStream(s, st->streamId, kH2Cancel);
    }
    return;
  }
  if (!HttpBufferAppend(&st->received, BytesData(&e->data), n)) {
    Cancel(c, s, q, st, kH2Cancel, kHttpErrReceive);
    return;
  }
  st->bodyTotal += n;
}

void OnClosed(NHttpClient* c, NHttp2Queue* q, NHttpStream* st, const NH2Event* e) {
  bool ok = e->value == 0 && st->headersSeen && st->status >= 0;
  if (e->value == kH2RefusedStream && !st->headersSeen) st->unprocessed = 1;
  Http2StreamDone(c, q, st, ok, ok ? 0 : kHttpErrReceive);
}

// A graceful GOAWAY lets the peer finish the streams up to its last id; only the streams it will never
// answer fail, marked as never processed. Any other code ends every stream.
void OnGoAway(NHttpClient* c, NHttp2Queue* q, const NH2Event* e) {
  if (e->value != 0) {
    Http2FailAll(c, q, kHttpErrReceive, true);
    return;
  }
  for (NHttpStream* st = q->head; st;) {
    NHttpStream* next = st->next;
    if (st->streamId == 0 || st->streamId > e->streamId) {
      st->unprocessed = 1;
      Http2StreamDone(c, q, st, false, kHttpErrReceive);
    }
    st = next;
  }
}

}  // namespace

void Http2HandleEvent(NHttpClient* c, NHttp2Session* s, NHttp2Queue* q, NH2Event* e) {
  if (e->kind == kH2EventGoAway) {
    OnGoAway(c, q, e);
    return;
  }
  NHttpStream* st = FindStream(q, e->streamId);
  if (!st) return;
  switch (e->kind) {
    case kH2EventHeaders:
      OnHeaders(c, s, q, st, e);
      break;
    case kH2EventData:
      OnData(c, s, q, st, e);
      break;
    case kH2EventClosed:
      OnClosed(c, q, st, e);
      return;
    default:
      return;
  }
  if (!st->done && st->headersSeen && st->status >= 0 && (st->ended || st->aborted))
    Http2StreamDone(c, q, st, true, 0);
}
