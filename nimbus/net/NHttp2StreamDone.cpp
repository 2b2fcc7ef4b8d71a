// Completing HTTP/2 streams: the answer handed to the response, checked and learnt from, and the
// submitter woken when its last stream is done.
#include <string.h>

#include "NClasses/NClock.h"
#include "NHttp2Exchange.h"
#include "NHttp2Queue.h"
#include "NHttpClient.h"
#include "NHttpDecode.h"
#include "NHttpResponse.h"
#include "NHttpStream.h"
#include "NHttpTlsLearn.h"

namespace {

bool HasNoBody(const NHttpStream* st) {
  i32 s = st->status;
  return StringCompareCStr(&st->method, "HEAD") == 0 || (s >= 100 && s < 200) || s == 204 || s == 304;
}

// The received answer moved into the response; false (with the error) when it cannot be accepted.
bool Deliver(NHttpClient* c, NHttpStream* st, NHttpResponse* r, i32* error) {
  StringRelease(&r->rawHeaders);
  r->rawHeaders = StringFromData(st->headerText.data, st->headerText.size);
  if (st->headerText.size > 0 && StringLength(&r->rawHeaders) != st->headerText.size) {
    *error = kHttpErrMemory;
    return false;
  }
  if (!st->streaming) {
    BytesRelease(&r->body);
    r->body = BytesFromData(st->received.data, static_cast<u32>(st->received.size));
    if (BytesSize(&r->body) != static_cast<u32>(st->received.size)) {
      *error = kHttpErrMemory;
      return false;
    }
  }
  c->bytesReceived += st->bodyTotal;
  if (!HasNoBody(st) && !st->aborted && r->contentLength >= 0 && r->contentLength != st->bodyTotal) {
    r->truncated = 1;
    *error = kHttpErrPartial;
    return false;
  }
  HttpTlsLearn(c, StringData(&st->host), st->port, StringIsEmpty(&st->path) ? "/" : StringData(&st->path), r);
  if (!st->streaming) DecodeResponseBody(c, r);
  if (st->sentTime) r->requestSentMs = static_cast<i32>(st->sentTime - st->submitTime);
  return true;
}

void KeepCutBody(NHttpStream* st) {
  NHttpResponse* r = st->response;
  r->truncated = 1;
  if (st->streaming || st->received.size == 0) return;
  BytesRelease(&r->body);
  r->body = BytesFromData(st->received.data, static_cast<u32>(st->received.size));
}

}  // namespace

void Http2StreamDone(NHttpClient* c, NHttp2Queue* q, NHttpStream* st, bool success, i32 error) {
  if (st->done) return;
  Http2QueueUnlink(q, st);
  NHttpResponse* r = st->response;
  if (r) {
    StringAssignCStr(&r->httpVersion, "2");
    if (success && !Deliver(c, st, r, &error)) success = false;
    r->totalMs = static_cast<i32>(MonotonicMs() - st->submitTime);
  }
  st->done = 1;
  st->success = success ? 1 : 0;
  st->error = success ? 0 : error;
  NHttp2WakeSlot* slot = st->waiter;
  if (slot && --slot->unfinished == 0) Http2WakeSlot(q, slot);
}

void Http2FailAll(NHttpClient* c, NHttp2Queue* q, i32 error, bool dataReceived) {
  while (q->head) {
    NHttpStream* st = q->head;
    if (st->done) {
      Http2QueueUnlink(q, st);
      continue;
    }
    i32 e = error;
    // The connection ended under a stream whose answer had begun: its body was cut short, as an
    // HTTP/1.1 body is when the connection ends inside it, and what came is kept.
    if (e == 0 && st->headersSeen && st->response) {
      KeepCutBody(st);
      e = kHttpErrPartial;
    }
    if (e == 0) e = dataReceived || st->headersSeen ? kHttpErrReceive : kHttpErrEmptyReply;
    Http2StreamDone(c, q, st, false, e);
  }
}
