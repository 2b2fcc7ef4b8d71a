// Frame builders and the session's output queue, and the encoding of a request's header list.
#include <string.h>

#include "NClasses/NMemory.h"
#include "net/NHttp2Session.h"

namespace {

// HTTP/2 integers go out high byte first: 65535 becomes 00 00 FF FF.
void Put32(u8* p, u32 v) {
  p[0] = static_cast<u8>(v >> 24);
  p[1] = static_cast<u8>(v >> 16);
  p[2] = static_cast<u8>(v >> 8);
  p[3] = static_cast<u8>(v);
}

// The buffer starts at 1024 bytes and doubles, so 14 doublings reach this limit exactly.
constexpr u32 kMaxBlock = 16u << 20;

// Credentials and cookies go out as literals that no table keeps.
bool IsSensitive(const NString* name) {
  static const char* const kNames[] = {"authorization", "proxy-authorization", "cookie", "set-cookie"};
  for (const char* n : kNames)
    if (StringCompareNoCase(name, n) == 0) return true;
  return false;
}

// The writes go through a volatile pointer because a compiler may otherwise drop stores to memory
// that is freed right after. Callers pass the capacity as n, so bytes past the encoded length are
// cleared too.
void WipeAndFree(u8* p, u32 n) {
  if (!p) return;
  volatile u8* v = p;
  for (u32 i = 0; i < n; ++i) v[i] = 0;
  MemFree(p);
}

// The whole block in one buffer; null when it would pass 16 MiB or memory runs out.
u8* EncodeBlock(NHttp2Session* s, const NHpackField* fields, u32 count, u32* length, u32* capacity) {
  u32 cap = 1024, at = 0;
  u8* buf = static_cast<u8*>(MemAlloc(cap));
  if (!buf) return nullptr;
  if (!HpackEmitSizeUpdate(&s->encoder, buf, cap, &at)) at = 0;  // 1024 bytes always hold both updates
  for (u32 i = 0; i < count; ++i) {
    const NHpackField* f = &fields[i];
    if (StringIsEmpty(&f->name)) continue;
    // Either the field's own flag or its name keeps it out of the table, so a cookie whose flag
    // was left at 0 still goes out as a literal.
    bool index = !f->neverIndexed && !IsSensitive(&f->name);
    while (!HpackEncodeField(&s->encoder, &f->name, &f->value, index, false, buf, cap, &at)) {
      if (cap >= kMaxBlock) {
        WipeAndFree(buf, cap);
        return nullptr;
      }
      // A new buffer and a copy instead of a resize: the old bytes can hold credentials and must
      // be wiped before they are freed.
      u8* bigger = static_cast<u8*>(MemAlloc(cap * 2));
      if (!bigger) {
        WipeAndFree(buf, cap);
        return nullptr;
      }
      memcpy(bigger, buf, at);
      WipeAndFree(buf, cap);
      buf = bigger;
      cap *= 2;
    }
  }
  *length = at;
  *capacity = cap;
  return buf;
}

}  // namespace

NByteArray H2BuildFrame(u8 type, u8 flags, u32 streamId, const u8* payload, u32 length) {
  NByteArray out;
  BytesInit(&out);
  // The length field has 24 bits. The empty array makes H2QueueOutput drop the frame.
  if (length > 0xFFFFFF) return out;
  out = BytesSized(9 + length, false);
  if (BytesSize(&out) != 9 + length) return out;
  u8* p = BytesChars(&out);
  // A 12-byte payload is written as 00 00 0C; the count leaves out the nine header bytes.
  p[0] = static_cast<u8>(length >> 16);
  p[1] = static_cast<u8>(length >> 8);
  p[2] = static_cast<u8>(length);
  p[3] = type;
  p[4] = flags;
  Put32(p + 5, streamId & 0x7FFFFFFF);
  // payload may be null when length is 0, as for the empty DATA frame of H2SendData.
  if (length) memcpy(p + 9, payload, length);
  return out;
}

NByteArray H2BuildGoAway(u32 lastStreamId, u32 errorCode, const char* debug) {
  u32 n = debug ? static_cast<u32>(strlen(debug)) : 0;
  // Longer text is cut to what the stack buffer holds.
  if (n > 1024) n = 1024;
  u8 payload[8 + 1024];
  Put32(payload, lastStreamId & 0x7FFFFFFF);
  Put32(payload + 4, errorCode);
  if (n) memcpy(payload + 8, debug, n);
  return H2BuildFrame(kH2GoAway, 0, 0, payload, 8 + n);
}

NByteArray H2BuildPing(const u8 opaque[8], u8 flags) { return H2BuildFrame(kH2Ping, flags, 0, opaque, 8); }

NByteArray H2BuildRstStream(u32 streamId, u32 errorCode) {
  u8 payload[4];
  Put32(payload, errorCode);
  return H2BuildFrame(kH2RstStream, 0, streamId, payload, 4);
}

NByteArray H2BuildWindowUpdate(u32 streamId, u32 increment) {
  u8 payload[4];
  Put32(payload, increment & 0x7FFFFFFF);
  return H2BuildFrame(kH2WindowUpdate, 0, streamId, payload, 4);
}

void H2QueueSettings(NHttp2Session* s) {
  // SETTINGS_INITIAL_WINDOW_SIZE 65535 and SETTINGS_MAX_CONCURRENT_STREAMS 16; nothing else.
  static const u8 kPayload[12] = {0x00, 0x04, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x03, 0x00, 0x00, 0x00, 0x10};
  H2QueueOutput(s, H2BuildFrame(kH2Settings, 0, 0, kPayload, sizeof(kPayload)));
}

// Takes over buffer, so the caller must not release it after the call.
void H2QueueOutput(NHttp2Session* s, NByteArray buffer) {
  if (BytesSize(&buffer) == 0) return;  // a frame that could not be built is dropped
  if (!s->output) s->output = static_cast<NByteArray*>(MemCalloc(kH2MaxOutput, sizeof(NByteArray)));
  if (!s->output || s->outputCount >= kH2MaxOutput) {
    // A peer that makes us answer faster than the connection drains is cut off.
    BytesRelease(&buffer);
    s->closed = 1;
    s->stopped = 1;
    return;
  }
  // The ring wraps: with 8 places, head 6 and count 3, the buffer goes to place 1.
  s->output[(s->outputHead + s->outputCount) % kH2MaxOutput] = buffer;
  ++s->outputCount;
}

bool H2QueueHeaders(NHttp2Session* s, u32 streamId, const NHpackField* fields, u32 count, bool endStream) {
  u32 length = 0, capacity = 0;
  u8* block = EncodeBlock(s, fields, count, &length, &capacity);
  if (!block) return false;
  u32 frame = s->peerMaxFrameSize < kH2MaxFrame ? kH2MaxFrame : s->peerMaxFrameSize;
  u32 at = 0;
  bool first = true;
  // The body runs at least once, so an empty block still yields a HEADERS frame. With frame at
  // 16384, a block of 40000 bytes becomes HEADERS with 16384, then CONTINUATION with 16384 and
  // 7232. Nothing may be queued in between, because HTTP/2 allows no other frame inside a header
  // block.
  do {
    u32 n = length - at < frame ? length - at : frame;
    bool last = at + n == length;
    u8 flags = static_cast<u8>((last ? kH2FlagEndHeaders : 0) | (first && endStream ? kH2FlagEndStream : 0));
    H2QueueOutput(s, H2BuildFrame(first ? kH2Headers : kH2Continuation, flags, streamId, block + at, n));
    at += n;
    first = false;
  } while (at < length);
  // H2BuildFrame has copied the bytes, so the block can go.
  WipeAndFree(block, capacity);
  return true;
}
