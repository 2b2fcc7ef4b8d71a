// What the session does with each received frame, one handler per frame type.
#include <string.h>

#include "NClasses/NMemory.h"
#include "net/NHttp2Session.h"

namespace {

u32 Get32(const u8* p) {
  return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

constexpr i64 kRefillBelow = 32767;

// Strips the pad length byte and the padding; false when the padding does not fit.
bool Unpad(NH2Frame* f) {
  if (!(f->flags & kH2FlagPadded)) return true;
  if (f->length < 1) return false;
  u32 pad = f->payload[0];
  if (pad > f->length - 1) return false;
  f->payload += 1;
  f->length -= 1 + pad;
  return true;
}

// An id without a slot that this connection already used: its stream is closed (a slot may have been
// reused after it ended, or it was a promise we refused).
bool IsPastStream(const NHttp2Session* s, u32 id) {
  bool local = (id & 1) == (s->role == 1 ? 1u : 0u);
  if (s->role == 1) return local ? id <= s->highestOpened : id <= s->highestPromised;
  return local ? false : id <= s->highestOpened;
}

// An id no frame has named yet: the stream is idle, and only HEADERS that open it (or PRIORITY) may
// name it. For a client every such frame is a connection error: nothing may answer a request before
// the request exists, or the answer would be taken for that of the request that later gets the id.
bool IsIdleStream(NHttp2Session* s, u32 id) { return !H2FindSlot(s, id) && !IsPastStream(s, id); }

void RefillConnection(NHttp2Session* s) {
  if (s->connReceiveWindow > kRefillBelow) return;
  H2QueueOutput(s, H2BuildWindowUpdate(0, static_cast<u32>(kH2DefaultWindow - s->connReceiveWindow)));
  s->connReceiveWindow = kH2DefaultWindow;
}

void QueueClosed(NHttp2Session* s, u32 id, u32 code) { H2QueueEvent(s, kH2EventClosed, id, false, code); }

// END_STREAM from the peer.
bool RemoteEnded(NH2Slot* slot) {
  slot->state = slot->state == kH2HalfClosedLocal ? kH2Closed : kH2HalfClosedRemote;
  return slot->state == kH2Closed;
}

bool DecodeInto(NHttp2Session* s, const u8* block, u32 length, NH2Event* e) {
  return HpackDecodeBlock(&s->decoder, block, length, e->fields, kHpackMaxFields, &e->fieldCount);
}

// Decodes a whole header block into its event (or only into the table when the block is discarded).
bool DeliverBlock(NHttp2Session* s, u8 kind, u32 streamId, u32 promisedId, bool endStream, bool discard,
                  const u8* block, u32 length) {
  if (discard) {
    NH2Event scratch{};
    bool ok = DecodeInto(s, block, length, &scratch);
    H2EventRelease(&scratch);
    return ok;
  }
  u32 eventKind = kind == kH2PushPromise ? kH2EventPushPromise : kH2EventHeaders;
  NH2Event* e = H2QueueEvent(s, eventKind, streamId, kind == kH2Headers && endStream, promisedId);
  if (!e || !DecodeInto(s, block, length, e)) return false;
  NH2Slot* slot = H2FindSlot(s, streamId);
  if (kind == kH2Headers && endStream && slot && slot->state == kH2Closed) QueueClosed(s, streamId, kH2NoError);
  return true;
}

bool StartBlock(NHttp2Session* s, u8 kind, u32 streamId, u32 promisedId, bool endStream, bool discard,
                const u8* fragment, u32 length) {
  if (length > kH2MaxHeaderBlock) return false;
  NH2HeaderBlock* b = &s->block;
  if (b->capacity < length || !b->bytes) {
    u32 cap = length < 1024 ? 1024 : length;
    u8* bytes = static_cast<u8*>(MemAlloc(cap));
    if (!bytes) return false;
    MemFree(b->bytes);
    b->bytes = bytes;
    b->capacity = cap;
  }
  if (length) memcpy(b->bytes, fragment, length);
  b->length = length;
  b->streamId = streamId;
  b->kind = kind;
  b->promisedId = promisedId;
  b->endStream = endStream ? 1 : 0;
  b->failed = 0;
  b->discard = discard ? 1 : 0;
  s->continuationCount = 0;
  return true;
}

bool OnData(NHttp2Session* s, NH2Frame* f) {
  if (f->streamId == 0) return H2Fail(s, kH2ProtocolError, "DATA on stream 0");
  u32 charged = f->length;
  if (!Unpad(f)) return H2Fail(s, kH2ProtocolError, "bad padding");
  // Every DATA frame counts against the connection window, whatever its stream's state: the peer counts
  // it too, and frames for streams that closed meanwhile would otherwise stall the connection.
  if (charged > s->connReceiveWindow) return H2Fail(s, kH2FlowControlError, "connection window exceeded");
  s->connReceiveWindow -= charged;
  RefillConnection(s);
  NH2Slot* slot = H2FindSlot(s, f->streamId);
  if (!slot) {
    if (IsPastStream(s, f->streamId)) return true;
    return H2Fail(s, kH2ProtocolError, "DATA on idle stream");
  }
  if (slot->state == kH2Idle) return H2Fail(s, kH2ProtocolError, "DATA on idle stream");
  if (slot->state == kH2Closed) return true;
  if (slot->state == kH2HalfClosedRemote) {
    H2QueueOutput(s, H2BuildRstStream(f->streamId, kH2StreamClosed));
    return false;
  }
  if (charged > slot->receiveWindow) return H2Fail(s, kH2FlowControlError, "stream window exceeded");
  slot->receiveWindow -= charged;
  bool end = (f->flags & kH2FlagEndStream) != 0;
  NH2Event* e = H2QueueEvent(s, kH2EventData, f->streamId, end, 0);
  if (!e) return false;
  e->data = BytesFromData(f->payload, f->length);
  if (BytesSize(&e->data) != f->length) return false;
  if (end && RemoteEnded(slot)) QueueClosed(s, f->streamId, kH2NoError);
  if (slot->state != kH2HalfClosedRemote && slot->state != kH2Closed && slot->receiveWindow <= kRefillBelow) {
    H2QueueOutput(s, H2BuildWindowUpdate(f->streamId, static_cast<u32>(kH2DefaultWindow - slot->receiveWindow)));
    slot->receiveWindow = kH2DefaultWindow;
  }
  return true;
}

bool StripPriority(NH2Frame* f) {
  if (!(f->flags & kH2FlagPriority)) return true;
  if (f->length < 5 || (Get32(f->payload) & 0x7FFFFFFF) == f->streamId) return false;
  f->payload += 5;
  f->length -= 5;
  return true;
}

// The slot a HEADERS frame belongs to; *discard when the stream is already closed and the block only
// keeps the table in step. False (after GOAWAY) for a stream that may not carry HEADERS.
bool HeadersSlot(NHttp2Session* s, u32 id, NH2Slot** out, bool* discard) {
  *out = H2FindSlot(s, id);
  *discard = false;
  if (!*out) {
    if (IsPastStream(s, id)) {
      *discard = true;
      return true;
    }
    // A client gets HEADERS only on streams it opened; a server on new odd ids.
    if (s->role == 1 || (id & 1) == 0) return H2Fail(s, kH2ProtocolError, "HEADERS on unopened stream");
    NH2Slot* slot = nullptr;
    for (NH2Slot& candidate : s->slots)
      if (!candidate.inUse || candidate.state == kH2Closed) {
        slot = &candidate;
        break;
      }
    if (!slot || H2ActiveStreams(s) >= kH2Slots) return H2Fail(s, kH2RefusedStream, "no stream slot");
    *slot = NH2Slot{};
    slot->id = id;
    slot->state = kH2Idle;
    slot->sendWindow = s->peerInitialWindow;
    slot->receiveWindow = kH2DefaultWindow;
    slot->inUse = 1;
    s->highestOpened = id;
    *out = slot;
    return true;
  }
  NH2Slot* slot = *out;
  if (slot->state == kH2Closed && slot->resetSent) {
    *discard = true;
    return true;
  }
  if (slot->state == kH2HalfClosedRemote || slot->state == kH2Closed)
    return H2Fail(s, kH2StreamClosed, "HEADERS on closed stream");
  return true;
}

bool OnHeaders(NHttp2Session* s, NH2Frame* f) {
  if (f->streamId == 0 || !Unpad(f) || !StripPriority(f)) return H2Fail(s, kH2ProtocolError, "bad HEADERS");
  NH2Slot* slot = nullptr;
  bool discard = false;
  if (!HeadersSlot(s, f->streamId, &slot, &discard)) return false;
  bool end = (f->flags & kH2FlagEndStream) != 0;
  if (!discard) {
    if (slot->state == kH2Idle) slot->state = kH2Open;
    if (end) RemoteEnded(slot);
  }
  if (f->flags & kH2FlagEndHeaders) {
    if (!DeliverBlock(s, kH2Headers, f->streamId, 0, end, discard, f->payload, f->length))
      return H2Fail(s, kH2ProtocolError, "bad header block");
    return true;
  }
  return StartBlock(s, kH2Headers, f->streamId, 0, end, discard, f->payload, f->length) ||
         H2Fail(s, kH2ProtocolError, "header block too large");
}

bool OnPriority(NHttp2Session* s, NH2Frame* f) {
  if (f->streamId == 0 || f->length != 5 || (Get32(f->payload) & 0x7FFFFFFF) == f->streamId)
    return H2Fail(s, kH2ProtocolError, "bad PRIORITY");
  return true;
}

bool OnRstStream(NHttp2Session* s, NH2Frame* f) {
  if (f->streamId == 0 || f->length != 4) return H2Fail(s, kH2ProtocolError, "bad RST_STREAM");
  if (IsIdleStream(s, f->streamId)) return H2Fail(s, kH2ProtocolError, "RST_STREAM on idle stream");
  if (++s->resetCount > kH2MaxResets) return H2Fail(s, kH2EnhanceYourCalm, "rapid RST_STREAM flood");
  NH2Slot* slot = H2FindSlot(s, f->streamId);
  if (slot && slot->state != kH2Closed) {
    slot->state = kH2Closed;
    QueueClosed(s, f->streamId, Get32(f->payload));
  }
  return true;
}

bool ApplySetting(NHttp2Session* s, u16 id, u32 value) {
  switch (id) {
    case 1:  // HEADER_TABLE_SIZE
      HpackEncoderSetMax(&s->encoder, value > 65536 ? 65536 : value);
      return true;
    case 3:  // MAX_CONCURRENT_STREAMS
      s->peerMaxConcurrent = value;
      return true;
    case 4: {  // INITIAL_WINDOW_SIZE
      if (value > kH2MaxWindow) return H2Fail(s, kH2FlowControlError, "bad initial window");
      i64 delta = static_cast<i64>(value) - static_cast<i64>(s->peerInitialWindow);
      for (NH2Slot& slot : s->slots) {
        if (!slot.inUse || slot.state == kH2Closed) continue;
        i64 w = slot.sendWindow + delta;
        if (w < -kH2MaxWindow - 1 || w > kH2MaxWindow) return H2Fail(s, kH2FlowControlError, "window overflow");
        slot.sendWindow = w;
      }
      s->peerInitialWindow = value;
      return true;
    }
    case 5:  // MAX_FRAME_SIZE
      if (value < 16384 || value > 16777215) return H2Fail(s, kH2ProtocolError, "bad frame size");
      s->peerMaxFrameSize = value;
      return true;
    default:
      return true;
  }
}

bool OnSettings(NHttp2Session* s, NH2Frame* f) {
  if (f->streamId != 0) return H2Fail(s, kH2ProtocolError, "SETTINGS on a stream");
  if (f->flags & kH2FlagAck) return f->length == 0 || H2Fail(s, kH2FrameSizeError, "SETTINGS ACK with payload");
  if (f->length % 6) return H2Fail(s, kH2FrameSizeError, "bad SETTINGS length");
  for (u32 at = 0; at < f->length; at += 6) {
    u16 id = static_cast<u16>(f->payload[at] << 8 | f->payload[at + 1]);
    if (!ApplySetting(s, id, Get32(f->payload + at + 2))) return false;
  }
  s->peerSettingsSeen = 1;
  H2QueueOutput(s, H2BuildFrame(kH2Settings, kH2FlagAck, 0, nullptr, 0));
  return true;
}

bool OnPushPromise(NHttp2Session* s, NH2Frame* f) {
  if (s->role != 1 || f->streamId == 0 || !Unpad(f) || f->length < 4)
    return H2Fail(s, kH2ProtocolError, "bad PUSH_PROMISE");
  u32 promised = Get32(f->payload) & 0x7FFFFFFF;
  if (promised == 0 || (promised & 1) || promised <= s->highestPromised)
    return H2Fail(s, kH2ProtocolError, "bad promised stream");
  if (IsIdleStream(s, f->streamId)) return H2Fail(s, kH2ProtocolError, "PUSH_PROMISE on idle stream");
  // Pushes are refused at once: the promise takes no slot and its frames are dropped as a closed
  // stream's until the peer sees the reset. The block is still decoded to keep the table in step.
  s->highestPromised = promised;
  H2QueueOutput(s, H2BuildRstStream(promised, kH2Cancel));
  f->payload += 4;
  f->length -= 4;
  bool discard = H2FindSlot(s, f->streamId) == nullptr;
  if (f->flags & kH2FlagEndHeaders) {
    if (!DeliverBlock(s, kH2PushPromise, f->streamId, promised, false, discard, f->payload, f->length))
      return H2Fail(s, kH2ProtocolError, "bad header block");
    return true;
  }
  return StartBlock(s, kH2PushPromise, f->streamId, promised, false, discard, f->payload, f->length) ||
         H2Fail(s, kH2ProtocolError, "header block too large");
}

bool OnPing(NHttp2Session* s, NH2Frame* f) {
  if (f->streamId != 0 || f->length != 8) return H2Fail(s, kH2FrameSizeError, "bad PING");
  if (!(f->flags & kH2FlagAck)) H2QueueOutput(s, H2BuildPing(f->payload, kH2FlagAck));
  return true;
}

bool OnGoAway(NHttp2Session* s, NH2Frame* f) {
  if (f->streamId != 0 || f->length < 8) return H2Fail(s, kH2ProtocolError, "bad GOAWAY");
  u32 last = Get32(f->payload) & 0x7FFFFFFF;
  u32 code = Get32(f->payload + 4);
  if (!H2QueueEvent(s, kH2EventGoAway, last, false, code)) return false;
  // A graceful close: no new streams, but those up to the last id are still answered, so reading goes
  // on. Ours above it were never processed by the peer.
  if (!s->goAwayReceived || last < s->peerLastStreamId) s->peerLastStreamId = last;
  s->goAwayReceived = 1;
  s->closed = 1;
  for (NH2Slot& slot : s->slots) {
    bool ours = (slot.id & 1) == (s->role == 1 ? 1u : 0u);
    if (!slot.inUse || slot.state == kH2Closed || !ours || slot.id <= s->peerLastStreamId) continue;
    slot.state = kH2Closed;
    QueueClosed(s, slot.id, kH2RefusedStream);
  }
  return true;
}

bool OnWindowUpdate(NHttp2Session* s, NH2Frame* f) {
  if (f->length != 4) return H2Fail(s, kH2FrameSizeError, "bad WINDOW_UPDATE");
  u32 inc = Get32(f->payload) & 0x7FFFFFFF;
  if (inc == 0) return H2Fail(s, kH2ProtocolError, "zero WINDOW_UPDATE");
  if (f->streamId == 0) {
    if (s->connSendWindow + inc > kH2MaxWindow) return H2Fail(s, kH2FlowControlError, "window overflow");
    s->connSendWindow += inc;
    return true;
  }
  if (IsIdleStream(s, f->streamId)) return H2Fail(s, kH2ProtocolError, "WINDOW_UPDATE on idle stream");
  NH2Slot* slot = H2FindSlot(s, f->streamId);
  if (!slot || slot->state == kH2Closed) return true;
  if (slot->sendWindow + inc > kH2MaxWindow) {
    H2QueueOutput(s, H2BuildRstStream(f->streamId, kH2FlowControlError));
    slot->state = kH2Closed;
    slot->resetSent = 1;
    QueueClosed(s, f->streamId, kH2FlowControlError);
    return true;
  }
  slot->sendWindow += inc;
  return true;
}

bool OnContinuation(NHttp2Session* s, NH2Frame* f) {
  NH2HeaderBlock* b = &s->block;
  if (b->streamId == 0 || f->streamId != b->streamId) return H2Fail(s, kH2ProtocolError, "unexpected CONTINUATION");
  if (++s->continuationCount > kH2MaxContinuations)
    return H2Fail(s, kH2EnhanceYourCalm, "excessive CONTINUATION frames");
  if (static_cast<u64>(b->length) + f->length > kH2MaxHeaderBlock) return H2Fail(s, kH2ProtocolError, "header block too large");
  if (b->length + f->length > b->capacity) {
    u32 cap = b->capacity;
    while (cap < b->length + f->length) cap *= 2;
    u8* bigger = static_cast<u8*>(MemRealloc(b->bytes, cap));
    if (bigger) {
      b->bytes = bigger;
      b->capacity = cap;
    } else {
      b->failed = 1;
    }
  }
  if (!b->failed) {
    if (f->length) memcpy(b->bytes + b->length, f->payload, f->length);
    b->length += f->length;
  }
  if (f->flags & kH2FlagEndHeaders) return H2FinishHeaderBlock(s);
  return true;
}

bool OnUnknown(NHttp2Session*, NH2Frame*) { return true; }

typedef bool (*H2FrameHandler)(NHttp2Session* s, NH2Frame* f);

const H2FrameHandler kHandlers[10] = {OnData,     OnHeaders, OnPriority, OnRstStream,    OnSettings,
                                      OnPushPromise, OnPing, OnGoAway, OnWindowUpdate, OnContinuation};

}  // namespace

bool H2FinishHeaderBlock(NHttp2Session* s) {
  NH2HeaderBlock* b = &s->block;
  bool ok = !b->failed && DeliverBlock(s, b->kind, b->streamId, b->promisedId, b->endStream, b->discard, b->bytes, b->length);
  b->streamId = 0;
  b->length = 0;
  b->failed = 0;
  s->continuationCount = 0;
  return ok || H2Fail(s, kH2ProtocolError, "bad header block");
}

bool H2OnFrame(NHttp2Session* s, const NH2Frame* frame) {
  NH2Frame f = *frame;
  // A header block must be finished before anything else arrives on the connection.
  if (s->block.streamId && (f.type != kH2Continuation || f.streamId != s->block.streamId))
    return H2Fail(s, kH2ProtocolError, "header block interrupted");
  if (f.type > kH2Continuation) return OnUnknown(s, &f);
  return kHandlers[f.type](s, &f);
}
