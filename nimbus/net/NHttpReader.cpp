#include "NHttpReader.h"

#include <string.h>

#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "NHttpClient.h"
#include "NHttpDecode.h"
#include "NHttpHeaders.h"
#include "NHttpSource.h"
#include "NHttpThrottle.h"

namespace {

constexpr i32 kHeaderRead = 4096;
constexpr i32 kBodyRead = 262144;
constexpr i32 kChunkLineMax = 1024;
constexpr i32 kCompactAfter = 65536;
constexpr i64 kBodyUpFront = 8 << 20;

struct Reader {
  NHttpClient* client;
  NHttpSource* source;
  NHttpResponse* response;
  i32 timeoutMs;
  u8* buf;  // bytes read and not yet consumed: [pos, held)
  i32 cap;
  i32 held;
  i32 pos;
  bool callbackMode;
  bool stopped;  // a callback asked to stop
  bool anyByte;
  i64 bodySoFar;
  i64 bodyCap;  // capacity of response->body
  u64 startMs;
};

void SetError(Reader* rd, i32 error) {
  if (rd->client->lastError == 0) rd->client->lastError = error;
}

void Compact(Reader* rd) {
  memmove(rd->buf, rd->buf + rd->pos, rd->held - rd->pos);
  rd->held -= rd->pos;
  rd->pos = 0;
}

// Room for `want` more bytes after `held`: consumed bytes are dropped first, then the buffer grows.
bool MakeRoom(Reader* rd, i32 want) {
  if (rd->cap - rd->held >= want) return true;
  if (rd->pos > 0) {
    Compact(rd);
    if (rd->cap - rd->held >= want) return true;
  }
  i64 newCap = static_cast<i64>(rd->held) * 2 + want;
  if (newCap > 0x7FFFFFFE) return false;
  u8* p = static_cast<u8*>(MemRealloc(rd->buf, static_cast<u64>(newCap)));
  if (!p) return false;
  rd->buf = p;
  rd->cap = static_cast<i32>(newCap);
  return true;
}

// One read into `target`, with the call's deadline applied; counts the bytes.
i32 ReadInto(Reader* rd, void* target, i32 capacity) {
  i32 budget = HttpWaitBudget(rd->client, rd->timeoutMs);
  if (budget < 0) return -2;  // the call's time is up: a wait of 0 would mean "no limit"
  i32 n = rd->source->ops->read(rd->source, target, capacity, static_cast<u32>(budget));
  if (n > 0) {
    rd->client->dataReceived = 1;
    if (rd->client->firstByteTime == 0) rd->client->firstByteTime = static_cast<i64>(MonotonicMs());
    rd->client->bytesReceived += n;
    rd->anyByte = true;
  }
  return n;
}

constexpr i32 kNoMemory = -1000;

i32 Fill(Reader* rd, i32 want) {
  if (!MakeRoom(rd, want)) {
    SetError(rd, kHttpErrMemory);
    return kNoMemory;
  }
  i32 n = ReadInto(rd, rd->buf + rd->held, want);
  if (n > 0) rd->held += n;
  return n;
}

// Sets the error number of a failed body read. Whatever ends the connection inside the body (an end the
// framing did not expect, a reset, a TLS end without close_notify) leaves it cut short.
void BodyReadFailed(Reader* rd, i32 n) {
  if (n == kNoMemory || n == -3) return;
  if (n == -2) {
    SetError(rd, kHttpErrTimeout);
  } else if (n == -51) {
    SetError(rd, kHttpErrReceive);
  } else {
    rd->response->truncated = 1;
    SetError(rd, kHttpErrPartial);
  }
}

void AfterBodyBytes(Reader* rd) {
  ThrottleDownload(rd->client, rd->bodySoFar, rd->startMs);
  if (rd->client->progress)
    rd->client->progress(rd->bodySoFar, rd->response->contentLength, rd->client->progressUser);
}

// False when the body cannot grow: past what a buffer holds, or out of memory (error 27).
bool GrowBody(Reader* rd, i64 need, i64 hint) {
  if (need <= rd->bodyCap) return true;
  if (need > 0x7FFFFFFE) return false;
  // An announced length is trusted up to a bound: bodies up to 8 MiB land in one buffer without copies,
  // while a hostile length only gets what its bytes fill.
  i64 first = hint > 0 ? (hint < kBodyUpFront ? hint : kBodyUpFront) : 16384;
  i64 cap = rd->bodyCap == 0 ? (first < 16384 ? 16384 : first) : rd->bodyCap * 2;
  if (cap < need) cap = need;
  if (hint > 0 && cap > hint && hint >= need) cap = hint;
  if (cap > 0x7FFFFFFE) cap = 0x7FFFFFFE;
  if (!BytesResize(&rd->response->body, static_cast<u32>(cap))) {
    SetError(rd, kHttpErrMemory);
    return false;
  }
  rd->bodyCap = cap;
  return true;
}

// Hands body bytes on: appended to the body, or to the on-data callback. False on a limit or memory
// failure; a callback that says stop sets `stopped` and returns true.
bool Deliver(Reader* rd, const u8* bytes, i32 n) {
  if (n <= 0) return true;
  i64 max = rd->client->maxBody;
  if (rd->callbackMode) {
    rd->bodySoFar += n;
    if (!rd->client->onData(bytes, n, rd->client->callbackUser)) rd->stopped = true;
  } else {
    if (max > 0 && rd->bodySoFar + n > max) return false;
    if (!GrowBody(rd, rd->bodySoFar + n, rd->response->contentLength)) return false;
    memcpy(BytesChars(&rd->response->body) + rd->bodySoFar, bytes, n);
    rd->bodySoFar += n;
  }
  AfterBodyBytes(rd);
  return true;
}

// A connection that ends before the first byte of an answer gave an empty reply; one that ends inside
// the head, or fails, a failed receive.
bool HeaderReadFailed(Reader* rd, i32 n) {
  if (n == kNoMemory) return false;
  if (n == -2) SetError(rd, kHttpErrTimeout);
  else if (n != -51 && n != -3 && !rd->anyByte) SetError(rd, kHttpErrEmptyReply);
  else SetError(rd, kHttpErrReceive);
  return false;
}

// The offset of the CR LF CR LF that ends the head in p[0, length), looking at the line feeds from `from`
// on (each is judged with the bytes before it, so a later call resumes where this one stopped): -1 while
// the end has not come, -2 at a line feed without its carriage return. Such a head would never end in
// CR LF CR LF: it is refused as soon as it shows, not after a wait for the rest.
i32 FindHeadEnd(const u8* p, i32 from, i32 length) {
  const u8* end = p + length;
  for (const u8* at = p + from; at < end; ++at) {
    at = static_cast<const u8*>(memchr(at, '\n', static_cast<size_t>(end - at)));
    if (!at) return -1;
    i32 i = static_cast<i32>(at - p);
    if (i == 0 || p[i - 1] != '\r') return -2;
    if (i >= 3 && p[i - 3] == '\r' && p[i - 2] == '\n') return i - 3;
  }
  return -1;
}

// A carriage return that does not end a line splits it where the peer and this reader may disagree
// (the status line would swallow the next header): such a head is refused, as a bare line feed is.
bool HasBareCr(const u8* p, i32 length) {
  for (const u8* at = p; at < p + length; ++at) {
    at = static_cast<const u8*>(memchr(at, '\r', static_cast<size_t>(p + length - at)));
    if (!at) return false;
    if (at + 1 == p + length || at[1] != '\n') return true;
  }
  return false;
}

// Reads until the block ends in CR LF CR LF; returns its offset from pos, or -1 on failure.
i32 ReadHeaderBlock(Reader* rd) {
  i32 scanned = 0;
  for (;;) {
    i32 pending = rd->held - rd->pos;
    i32 end = FindHeadEnd(rd->buf + rd->pos, scanned, pending);
    if (end >= 0) return HasBareCr(rd->buf + rd->pos, end + 4) ? -1 : end;
    if (end == -2) return -1;
    scanned = pending;
    if (pending >= rd->client->headerBlockLimit) return -1;
    i32 n = Fill(rd, kHeaderRead);
    if (n <= 0) return HeaderReadFailed(rd, n), -1;
  }
}

bool ReadHead(Reader* rd, bool* close) {
  NHttpResponse* r = rd->response;
  for (;;) {
    i32 end = ReadHeaderBlock(rd);
    if (end < 0) return false;
    const char* block = reinterpret_cast<const char*>(rd->buf + rd->pos);
    const char* cr = static_cast<const char*>(memchr(block, '\r', end + 2));
    i32 lineLength = static_cast<i32>(cr - block);
    i32 status = ParseStatusCode(block, lineLength);
    if (status >= 100 && status < 200 && status != 101) {
      rd->pos += end + 4;
      continue;
    }
    r->status = status;
    ParseHttpVersion(r, block, lineLength);
    if (status < 0) return false;
    i32 headersStart = lineLength + 2;
    i32 headersLength = end > headersStart ? end - headersStart : 0;
    StringRelease(&r->rawHeaders);
    r->rawHeaders = StringFromData(block + headersStart, headersLength);
    u8 bad = 0, conflict = 0;
    ParseResponseHeaders(block + headersStart, headersLength, r, &bad, &conflict);
    rd->pos += end + 4;
    if (r->connectionClose || conflict || status == 101) *close = true;
    if (bad) {
      *close = true;
      return false;
    }
    if (conflict) r->contentLength = -1;  // chunked framing wins; the length is not trusted
    return true;
  }
}

// Reads a line ending in CR LF from pos; its length, or -1.
i32 ReadLine(Reader* rd) {
  for (;;) {
    const u8* start = rd->buf + rd->pos;
    i32 pending = rd->held - rd->pos;
    for (i32 i = 0; i + 1 < pending; ++i)
      if (start[i] == '\r' && start[i + 1] == '\n') return i;
    if (pending > kChunkLineMax) return -1;
    i32 n = Fill(rd, kHeaderRead);
    if (n <= 0) return BodyReadFailed(rd, n), -1;
  }
}

bool Need(Reader* rd, i32 bytes) {
  while (rd->held - rd->pos < bytes) {
    i32 n = Fill(rd, kHeaderRead);
    if (n <= 0) return BodyReadFailed(rd, n), false;
  }
  return true;
}

bool ReadTrailers(Reader* rd) {
  if (!Need(rd, 2)) return false;
  if (rd->buf[rd->pos] == '\r' && rd->buf[rd->pos + 1] == '\n') {
    rd->pos += 2;
    return true;
  }
  for (;;) {
    i32 end = FindHeaderEnd(rd->buf + rd->pos, rd->held - rd->pos);
    if (end >= 0) {
      rd->pos += end + 4;
      return true;
    }
    if (rd->held - rd->pos > rd->client->headerBlockLimit) return false;
    i32 n = Fill(rd, kHeaderRead);
    if (n <= 0) return BodyReadFailed(rd, n), false;
  }
}

bool ReadChunked(Reader* rd) {
  for (;;) {
    if (rd->pos >= kCompactAfter) Compact(rd);
    i32 lineLength = ReadLine(rd);
    if (lineLength < 0) return false;
    i64 size = 0;
    if (!ParseChunkSize(rd->buf + rd->pos, lineLength, &size)) return false;
    rd->pos += lineLength + 2;
    if (size == 0) return ReadTrailers(rd);
    i64 max = rd->client->maxBody;
    if (max > 0 && max - rd->bodySoFar < size) return false;
    // The chunk's data is handed on as it arrives, never gathered whole first.
    while (size > 0) {
      if (rd->pos == rd->held) {
        rd->pos = rd->held = 0;
        // Small chunks need no large buffer: read what the chunk still holds (and its line end).
        i64 want = size + 2 < kHeaderRead ? kHeaderRead : (size + 2 > kBodyRead ? kBodyRead : size + 2);
        i32 n = Fill(rd, static_cast<i32>(want));
        if (n <= 0) return BodyReadFailed(rd, n), false;
      }
      i32 take = rd->held - rd->pos;
      if (take > size) take = static_cast<i32>(size);
      if (!Deliver(rd, rd->buf + rd->pos, take)) return false;
      rd->pos += take;
      size -= take;
      if (rd->stopped) return true;
    }
    if (!Need(rd, 2)) return false;
    if (rd->buf[rd->pos] != '\r' || rd->buf[rd->pos + 1] != '\n') return false;
    rd->pos += 2;
  }
}

bool ReadLength(Reader* rd, i64 length) {
  i64 max = rd->client->maxBody;
  if (max > 0 && max < length) return false;
  if (!rd->callbackMode && length > 0x7FFFFFFF) return false;
  i32 have = rd->held - rd->pos;
  i32 first = have > length ? static_cast<i32>(length) : have;
  if (!Deliver(rd, rd->buf + rd->pos, first)) return false;
  rd->pos += first;
  if (rd->stopped) return true;
  while (rd->bodySoFar < length) {
    i64 left = length - rd->bodySoFar;
    i32 want = left > kBodyRead ? kBodyRead : static_cast<i32>(left);
    i32 n;
    if (rd->callbackMode) {
      rd->pos = rd->held = 0;
      n = Fill(rd, want);
      if (n > 0) {
        rd->pos = rd->held;
        if (!Deliver(rd, rd->buf, n)) return false;
        if (rd->stopped) return true;
      }
    } else {
      // Straight into the body; it grows as bytes arrive, not by the announced length up front.
      if (!GrowBody(rd, rd->bodySoFar + want, length)) return false;
      n = ReadInto(rd, BytesChars(&rd->response->body) + rd->bodySoFar, want);
      if (n > 0) {
        rd->bodySoFar += n;
        AfterBodyBytes(rd);
      }
    }
    if (n <= 0) return BodyReadFailed(rd, n), false;
  }
  return true;
}

bool ReadToEnd(Reader* rd) {
  i32 have = rd->held - rd->pos;
  if (!Deliver(rd, rd->buf + rd->pos, have)) return false;
  rd->pos = rd->held = 0;
  while (!rd->stopped) {
    i32 n = Fill(rd, kBodyRead);
    // Only the peer's orderly end (FIN, or close_notify over TLS) ends such a body: anything else may
    // have cut it, and a cut body is never passed off as complete.
    if (n == 0) return true;
    if (n < 0) return BodyReadFailed(rd, n), false;
    if (!Deliver(rd, rd->buf, n)) return false;
    rd->pos = rd->held = 0;
  }
  return true;
}

bool WillFollow(const NHttpClient* c, const NHttpResponse* r) {
  return r->status >= 300 && r->status <= 399 && !StringIsEmpty(&r->location) && c->maxRedirects >= 1;
}

bool ReadBody(Reader* rd, bool* close, const char* method) {
  NHttpClient* c = rd->client;
  NHttpResponse* r = rd->response;
  rd->callbackMode = c->onData && !WillFollow(c, r);
  if (rd->callbackMode && c->onResponse && !c->onResponse(r, c->callbackUser)) {
    *close = true;
    return true;
  }
  bool noBody = (method && strcmp(method, "HEAD") == 0) || r->status == 204 || r->status == 304 ||
                (r->status >= 100 && r->status < 200);
  bool ok;
  if (noBody) ok = true;
  else if (r->chunked) ok = ReadChunked(rd);
  else if (r->contentLength >= 0) ok = ReadLength(rd, r->contentLength);
  else ok = ReadToEnd(rd);
  if (!rd->callbackMode) BytesTruncate(&r->body, static_cast<u32>(rd->bodySoFar));
  if (rd->stopped) *close = true;
  // Bytes after the end of the message mean the framing and the peer disagree: never reuse.
  if (ok && !rd->stopped && rd->held > rd->pos) *close = true;
  return ok;
}

}  // namespace

bool ReadHttpResponse(NHttpClient* client, NHttpSource* source, NHttpResponse* response, i32 timeoutMs, bool* close,
                      const char* method) {
  bool closeFlag = false;
  Reader rd;
  memset(&rd, 0, sizeof(rd));
  rd.client = client;
  rd.source = source;
  rd.response = response;
  rd.timeoutMs = timeoutMs;
  rd.startMs = MonotonicMs();
  bool ok = MakeRoom(&rd, 8192);
  if (!ok) SetError(&rd, kHttpErrMemory);
  if (ok && client->leftoverCount > 0) {
    ok = MakeRoom(&rd, client->leftoverCount);
    if (!ok) SetError(&rd, kHttpErrMemory);
    if (ok) {
      memcpy(rd.buf, BytesData(&client->leftover), client->leftoverCount);
      rd.held = client->leftoverCount;
      rd.anyByte = true;
    }
    client->leftoverCount = 0;
  }
  ok = ok && ReadHead(&rd, &closeFlag) && ReadBody(&rd, &closeFlag, method);
  // Every other failure is the peer's answer breaking the protocol or a limit: a failed receive.
  if (!ok) {
    closeFlag = true;
    SetError(&rd, kHttpErrReceive);
  }
  if (ok && !client->onData) DecodeResponseBody(client, response);
  MemFree(rd.buf);
  if (close) *close = closeFlag;
  return ok;
}
