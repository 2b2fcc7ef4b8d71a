/*
 * Sends a request body from memory or an upload callback, and reads the interim answer that may
 * come before it. HttpSendBody picks one of three senders, and all of them write through
 * HttpWriteAll, which keeps the sent-byte count and records a failed write. SetError keeps the
 * first error of a call, so the general codes set later never hide a more exact one.
 * WaitContinueStatus is called before the body and gathers what it reads in the client's leftover
 * bytes.
 */
#include "NHttpBody.h"

#include <stdio.h>
#include <string.h>

#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "NHttpHeaders.h"
#include "NHttpSource.h"
#include "NHttpThrottle.h"

namespace {

constexpr i32 kBodyPiece = 16384;
constexpr i32 kChunkHead = 10;  // room for "%x\r\n" of a piece size

NHttpBodyResult SendMemoryBody(NHttpClient* c, NHttpSource* s, const u8* body, i32 bodyLength, u64 start) {
  if (!body || bodyLength <= 0) return kHttpBodySent;
  // The trace sees the whole body once, before any byte is written, so it also shows a body whose
  // sending then fails.
  if (c->trace) c->trace(0, body, bodyLength, c->traceUser);
  for (i32 off = 0; off < bodyLength; off += kBodyPiece) {
    i32 n = bodyLength - off < kBodyPiece ? bodyLength - off : kBodyPiece;
    if (!HttpWriteAll(c, s, body + off, n)) return kHttpBodyWriteFailed;
    // The throttle gets the running total and the common start time, not the size of this piece.
    ThrottleUpload(c, off + n, start);
  }
  return kHttpBodySent;
}

// Each piece is read in at offset 10, leaving room to put the size line right in front of it and
// the line end behind it, so one write carries the whole chunk. For n = 16372 the size line is
// "3ff4\r\n", sl is 6, and 16380 bytes go out from buf + 4.
NHttpBodyResult SendChunked(NHttpClient* c, NHttpSource* s, NHttpUploadRead upload, void* user, i32 piece, u8* buf,
                            u64 start) {
  i64 sent = 0;
  for (;;) {
    i32 n = upload(buf + kChunkHead, piece, user);
    if (n < 0 || n > piece) return kHttpBodySourceFailed;
    // A zero-size chunk ends the body, so a source that ends at once still sends a valid empty
    // one.
    if (n == 0) return HttpWriteAll(c, s, "0\r\n\r\n", 5) ? kHttpBodySent : kHttpBodyWriteFailed;
    char size[kChunkHead];
    i32 sl = snprintf(size, sizeof size, "%x\r\n", n);
    memcpy(buf + kChunkHead - sl, size, sl);
    memcpy(buf + kChunkHead + n, "\r\n", 2);
    if (!HttpWriteAll(c, s, buf + kChunkHead - sl, sl + n + 2)) return kHttpBodyWriteFailed;
    sent += n;
    ThrottleUpload(c, sent, start);
  }
}

NHttpBodyResult SendKnownLength(NHttpClient* c, NHttpSource* s, NHttpUploadRead upload, void* user, u8* buf,
                                u64 start) {
  i64 sent = 0;
  while (sent < c->uploadLength) {
    i64 left = c->uploadLength - sent;
    i32 want = left < kBodyPiece ? static_cast<i32>(left) : kBodyPiece;
    i32 n = upload(buf, want, user);
    // The source ending early counts as a failure here, because the peer was promised uploadLength
    // bytes.
    if (n <= 0) return kHttpBodySourceFailed;
    // Never sends past the stated length, even if the callback reports more than it was asked for.
    if (n > want) n = want;
    if (!HttpWriteAll(c, s, buf, n)) return kHttpBodyWriteFailed;
    sent += n;
    ThrottleUpload(c, sent, start);
  }
  return kHttpBodySent;
}

void SetError(NHttpClient* c, i32 error) {
  if (c->lastError == 0) c->lastError = error;
}

// Grows to twice the needed size, so a first read of 2048 bytes allocates 4096. The array's size
// is therefore its capacity, and leftoverCount alone tells how many bytes are valid. On failure
// the old bytes stay as they were.
bool LeftoverAppend(NHttpClient* c, const u8* bytes, i32 n) {
  i32 need = c->leftoverCount + n;
  if (static_cast<u32>(need) > BytesSize(&c->leftover)) {
    NByteArray grown = BytesSized(static_cast<u32>(need) * 2, false);
    if (BytesSize(&grown) != static_cast<u32>(need) * 2) return false;
    memcpy(BytesChars(&grown), BytesData(&c->leftover), c->leftoverCount);
    BytesRelease(&c->leftover);
    c->leftover = grown;
  }
  memcpy(BytesChars(&c->leftover) + c->leftoverCount, bytes, n);
  c->leftoverCount = need;
  return true;
}

}  // namespace

bool HttpWriteAll(NHttpClient* c, NHttpSource* s, const void* bytes, i32 n) {
  if (n <= 0) return true;
  if (!s->ops->write(s, bytes, n)) {
    SetError(c, kHttpErrSend);
    return false;
  }
  c->bytesSent += n;
  return true;
}

NHttpBodyResult HttpSendBody(NHttpClient* c, NHttpSource* s, const void* body, i32 bodyLength,
                             NHttpUploadRead upload, void* user, i32 chunkPiece) {
  u64 start = MonotonicMs();
  if (!upload) return SendMemoryBody(c, s, static_cast<const u8*>(body), bodyLength, start);
  // Zero, negative or oversized requests become 16372, the most that fits the buffer beside the
  // size line and the trailing line end.
  if (chunkPiece <= 0 || chunkPiece > kBodyPiece - kChunkHead - 2) chunkPiece = kBodyPiece - kChunkHead - 2;
  u8* buf = static_cast<u8*>(MemAlloc(kBodyPiece));
  if (!buf) {
    SetError(c, kHttpErrMemory);
    return kHttpBodySourceFailed;
  }
  NHttpBodyResult result = c->uploadLength < 0 ? SendChunked(c, s, upload, user, chunkPiece, buf, start)
                                               : SendKnownLength(c, s, upload, user, buf, start);
  MemFree(buf);
  // Every path reports the same: a stated-length upload whose source failed is 56, anything else 55.
  if (result == kHttpBodySourceFailed) SetError(c, c->uploadLength >= 0 ? kHttpErrReceive : kHttpErrSend);
  return result;
}

i32 WaitContinueStatus(NHttpClient* c, NHttpSource* s, i32 waitMs) {
  c->leftoverCount = 0;
  if (waitMs <= 0) waitMs = 1000;
  u64 start = MonotonicMs();
  u8 buf[2048];
  for (;;) {
    u64 elapsed = MonotonicMs() - start;
    if (elapsed >= static_cast<u64>(waitMs)) return 0;
    // The check above leaves at least 1 ms here; a 0 would mean no limit to HttpWaitBudget.
    i32 budget = HttpWaitBudget(c, waitMs - static_cast<i32>(elapsed));
    if (budget < 0) return 0;
    i32 n = s->ops->read(s, buf, sizeof buf, static_cast<u32>(budget));
    if (n == -2) return 0;  // no interim answer in time: the body goes out
    if (n <= 0) {
      SetError(c, n == 0 && c->leftoverCount == 0 ? kHttpErrEmptyReply : kHttpErrReceive);
      return -1;
    }
    if (!LeftoverAppend(c, buf, n)) {
      SetError(c, kHttpErrMemory);
      return -1;
    }
    c->bytesReceived += n;
    c->dataReceived = 1;
    if (c->firstByteTime == 0) c->firstByteTime = static_cast<i64>(MonotonicMs());
    const u8* held = BytesData(&c->leftover);
    if (FindHeaderEnd(held, c->leftoverCount) >= 0) {
      const u8* cr = static_cast<const u8*>(memchr(held, '\r', c->leftoverCount));
      i32 status = ParseStatusCode(held, static_cast<i32>(cr - held));
      if (status < 0) SetError(c, kHttpErrReceive);
      return status < 0 ? -1 : status;
    }
    // Checked only after the search for the head's end, so a head completed by the last read is
    // accepted even when the bytes held exceed the limit.
    if (c->leftoverCount > c->headerBlockLimit) {
      SetError(c, kHttpErrReceive);
      return -1;
    }
  }
}
