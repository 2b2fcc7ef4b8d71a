// Moving requests onto the connection: queued streams opened as far as the peer allows, their bodies
// queued as far as the flow-control windows allow, and every queued frame written out.
#include <string.h>

#include "NClasses/NClock.h"
#include "NHttp2Exchange.h"
#include "NHttp2Queue.h"
#include "NHttp2Session.h"
#include "NHttpClient.h"
#include "NHttpSource.h"
#include "NHttpStream.h"
#include "NHttpThrottle.h"

namespace {

constexpr u32 kMaxStreams = 16;
constexpr u32 kWritePiece = 16384;

// One stream until the peer's SETTINGS tell how many it takes, then at most 16.
u32 StreamLimit(const NHttp2Session* s) {
  if (!s->peerSettingsSeen) return 1;
  return s->peerMaxConcurrent < kMaxStreams ? s->peerMaxConcurrent : kMaxStreams;
}

void MarkSent(NHttpStream* st) {
  st->sent = 1;
  st->sentTime = MonotonicMs();
}

void OpenAndQueue(NHttpClient* c, NHttp2Session* s, NHttp2Queue* q) {
  for (NHttpStream *st = q->head, *next = nullptr; st; st = next) {
    next = st->next;
    if (st->done) continue;
    if (st->streamId == 0) {
      // A session that went away opens no stream again: a request that joined it too late fails now
      // rather than wait for an answer that cannot come.
      if (s->closed) {
        st->unprocessed = 1;
        Http2StreamDone(c, q, st, false, kHttpErrReceive);
        continue;
      }
      if (H2ActiveStreams(s) >= StreamLimit(s)) continue;
      st->streamId = BuildHttp2Headers(s, st);
      if (st->streamId == 0) continue;
      if (!st->body || st->bodyLength <= 0) MarkSent(st);
    }
    if (st->sent) continue;
    i32 left = st->bodyLength - st->bodySent;
    u32 n = H2SendData(s, st->streamId, st->body + st->bodySent, static_cast<u32>(left), true);
    st->bodySent += static_cast<i32>(n);
    c->bytesSent += n;
    if (st->bodySent >= st->bodyLength) MarkSent(st);
  }
}

// Queued frames go out together, up to 16384 bytes a write: small frames written one by one wait in
// the socket for the peer to acknowledge the one before, and a download whose WINDOW_UPDATE frames
// wait that way stalls for the peer's delayed acknowledgement each time.
struct Batch {
  NByteArray bytes;  // kWritePiece bytes
  u32 length;
};

// 0 when the batch went out, else the write's error number.
i32 Flush(NHttpClient* c, NHttpSource* conn, Batch* w) {
  if (w->length == 0) return 0;
  i32 error = HttpWriteInTime(c, conn, BytesData(&w->bytes), static_cast<i32>(w->length));
  w->length = 0;
  return error;
}

i32 Add(NHttpClient* c, NHttpSource* conn, Batch* w, const NByteArray* b) {
  const u8* p = BytesData(b);
  u32 left = BytesSize(b);
  while (left > 0) {
    if (w->length == kWritePiece) {
      i32 error = Flush(c, conn, w);
      if (error != 0) return error;
    }
    u32 room = kWritePiece - w->length;
    u32 n = left < room ? left : room;
    memcpy(BytesChars(&w->bytes) + w->length, p, n);
    w->length += n;
    p += n;
    left -= n;
  }
  return 0;
}

}  // namespace

i32 Http2PumpFrames(NHttpClient* c, NHttpSource* conn, NHttp2Session* s, NHttp2Queue* q) {
  if (q->pumping) return 0;
  q->pumping = 1;
  Batch w = {BytesSized(kWritePiece, false), 0};
  i32 error = BytesSize(&w.bytes) == kWritePiece ? 0 : kHttpErrMemory;
  OpenAndQueue(c, s, q);
  while (error == 0) {
    NByteArray b = H2TakeOutput(s);
    if (BytesSize(&b) == 0) {
      BytesRelease(&b);
      break;
    }
    error = Add(c, conn, &w, &b);
    BytesSecureClear(&b);  // header blocks may carry cookies and credentials
    BytesRelease(&b);
    if (error == 0) OpenAndQueue(c, s, q);
  }
  if (error == 0) error = Flush(c, conn, &w);
  BytesSecureClear(&w.bytes);
  BytesRelease(&w.bytes);
  q->pumping = 0;
  return error;
}
