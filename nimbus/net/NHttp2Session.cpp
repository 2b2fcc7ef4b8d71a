/*
 * Turns received bytes into HTTP/2 frames and queued events, and opens streams and sends their
 * data as frames in an output queue; it does no socket I/O itself. H2SessionInit comes first, and
 * a client then calls H2StartClient before it opens streams. H2Feed buffers input and hands whole
 * frames to H2OnFrame; the caller collects events with H2TakeEvent and bytes to write with
 * H2TakeOutput. Stream slots, flow-control windows and the two HPACK tables are shared by these
 * calls. The closed flag bars new streams, while stopped also ends input and sending.
 */
#include "net/NHttp2Session.h"

#include <string.h>

#include "NClasses/NMemory.h"

// H2QueueEvent hands out a pointer into the node, which stays good until H2TakeEvent or
// DropEventsAfter frees it.
struct NH2EventNode {
  NH2Event event;
  NH2EventNode* next;
};

namespace {

const u8 kPreface[24] = {'P', 'R', 'I', ' ', '*', ' ', 'H', 'T', 'T', 'P', '/', '2', '.', '0',
                         '\r', '\n', '\r', '\n', 'S', 'M', '\r', '\n', '\r', '\n'};

u32 Get24(const u8* p) { return static_cast<u32>(p[0]) << 16 | static_cast<u32>(p[1]) << 8 | p[2]; }
u32 Get31(const u8* p) {
  return (static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3]) & 0x7FFFFFFF;
}

// Room for count more bytes at the end of the unprocessed input.
bool MakeRoom(NHttp2Session* s, u32 count) {
  if (static_cast<u64>(s->inputLength) + count > kH2MaxInput) return false;
  if (s->inputStart + s->inputLength + count <= s->inputCapacity) return true;
  // Shifting the input to the front saves an allocation: with capacity 1024, start 900 and length
  // 100, 50 more bytes do not fit behind, but all 150 fit from the front.
  if (s->inputLength + count <= s->inputCapacity) {
    memmove(s->input, s->input + s->inputStart, s->inputLength);
    s->inputStart = 0;
    return true;
  }
  u32 cap = s->inputCapacity ? s->inputCapacity : 1024;
  while (cap < s->inputLength + count) cap *= 2;
  u8* bigger = static_cast<u8*>(MemAlloc(cap));
  if (!bigger) return false;
  if (s->inputLength) memcpy(bigger, s->input + s->inputStart, s->inputLength);
  MemFree(s->input);
  s->input = bigger;
  s->inputCapacity = cap;
  s->inputStart = 0;
  return true;
}

void Consume(NHttp2Session* s, u32 n) {
  s->inputStart += n;
  s->inputLength -= n;
  if (s->inputLength == 0) s->inputStart = 0;
}

NH2Slot* TakeSlot(NHttp2Session* s) {
  for (NH2Slot& slot : s->slots)
    if (!slot.inUse) return &slot;
  // A closed stream keeps its slot, and H2FindSlot still finds it, until no unused slot is left.
  for (NH2Slot& slot : s->slots)
    if (slot.state == kH2Closed) return &slot;
  return nullptr;
}

// A fatal error: the caller gives the session up, and nothing may reuse it.
bool GiveUp(NHttp2Session* s) {
  s->closed = 1;
  s->stopped = 1;
  return false;
}

// Drops the events queued after `last` (all of them when it is null).
void DropEventsAfter(NHttp2Session* s, NH2EventNode* last) {
  NH2EventNode* node = last ? last->next : s->eventHead;
  while (node) {
    NH2EventNode* next = node->next;
    H2EventRelease(&node->event);
    MemFree(node);
    --s->eventCount;
    node = next;
  }
  if (last) last->next = nullptr;
  else s->eventHead = nullptr;
  s->eventTail = last;
}

bool ProcessFrames(NHttp2Session* s) {
  while (s->inputLength >= 9) {
    const u8* p = s->input + s->inputStart;
    u32 length = Get24(p);
    if (length > kH2MaxFrame) return H2Fail(s, kH2FrameSizeError, nullptr);
    // A partial frame stays buffered for the next H2Feed: a 12-byte payload needs 21 bytes in all.
    if (s->inputLength < 9 + length) break;
    NH2Frame f{p[3], p[4], Get31(p + 5), p + 9, length};
    NH2EventNode* before = s->eventTail;
    bool ok = H2OnFrame(s, &f);
    // The frames before one that breaks the session were sound and their events stand (an answer
    // they completed is delivered); what the breaking frame itself queued may be half made.
    if (!ok || s->stopped) DropEventsAfter(s, before);
    // The frame points into the input buffer, so its bytes are consumed only after H2OnFrame is
    // done with them.
    Consume(s, 9 + length);
    // An answer queue that overflowed closes the session: the peer floods faster than we write.
    if (!ok) return GiveUp(s);
    if (s->stopped) return false;
  }
  return true;
}

}  // namespace

void H2SessionInit(NHttp2Session* s) {
  memset(s, 0, sizeof(*s));
  s->connReceiveWindow = kH2DefaultWindow;
  s->connSendWindow = kH2DefaultWindow;
  s->peerInitialWindow = kH2DefaultWindow;
  s->peerMaxFrameSize = kH2MaxFrame;
  s->peerMaxConcurrent = 16;
  HpackTableInit(&s->encoder);
  HpackTableInit(&s->decoder);
}

void H2SessionDestroy(NHttp2Session* s) {
  MemFree(s->input);
  s->input = nullptr;
  s->inputCapacity = s->inputLength = s->inputStart = 0;
  MemFree(s->block.bytes);
  memset(&s->block, 0, sizeof(s->block));
  while (s->outputCount) {
    NByteArray b = H2TakeOutput(s);
    BytesRelease(&b);
  }
  MemFree(s->output);
  s->output = nullptr;
  NH2Event e;
  while (H2TakeEvent(s, &e)) H2EventRelease(&e);
  HpackTableFree(&s->encoder);
  HpackTableFree(&s->decoder);
}

void H2StartClient(NHttp2Session* s) {
  s->role = 1;
  // Streams opened by a client have odd ids: 1, 3, 5 and so on.
  s->nextStreamId = 1;
  // The preface must be the first bytes on the connection, with SETTINGS right behind it, so this
  // runs before any stream is opened.
  H2QueueOutput(s, BytesFromData(kPreface, sizeof(kPreface)));
  H2QueueSettings(s);
  // A server sends no preface string, so H2Feed goes straight to frames.
  s->prefaceDone = 1;
}

bool H2Feed(NHttp2Session* s, const u8* bytes, u32 count) {
  if (s->stopped) return false;
  if (count == 0) return true;
  if (!bytes) return false;
  if (!MakeRoom(s, count)) return H2Fail(s, kH2FlowControlError, nullptr);
  memcpy(s->input + s->inputStart + s->inputLength, bytes, count);
  s->inputLength += count;
  // A session not started with H2StartClient comes through here: it waits for all 24 bytes, then
  // queues its SETTINGS ahead of any answer to a frame.
  if (!s->prefaceDone) {
    if (s->inputLength < sizeof(kPreface)) return true;
    if (memcmp(s->input + s->inputStart, kPreface, sizeof(kPreface)) != 0) return GiveUp(s);
    Consume(s, sizeof(kPreface));
    s->prefaceDone = 1;
    H2QueueSettings(s);
  }
  return ProcessFrames(s);
}

NH2Slot* H2FindSlot(NHttp2Session* s, u32 streamId) {
  if (streamId == 0) return nullptr;
  for (NH2Slot& slot : s->slots)
    if (slot.inUse && slot.id == streamId) return &slot;
  return nullptr;
}

u32 H2ActiveStreams(const NHttp2Session* s) {
  u32 n = 0;
  for (const NH2Slot& slot : s->slots)
    if (slot.inUse && slot.state != kH2Closed) ++n;
  return n;
}

u32 H2OpenStream(NHttp2Session* s, const NHpackField* fields, u32 count, bool endStream) {
  if (s->role != 1 || s->closed) return 0;
  if (H2ActiveStreams(s) >= s->peerMaxConcurrent) return 0;
  // Ids are not reused. 0x7FFFFFFF is the last one; adding 2 gives 0x80000001, which is refused
  // here.
  if (s->nextStreamId == 0 || s->nextStreamId > 0x7FFFFFFF) return 0;
  NH2Slot* slot = TakeSlot(s);
  if (!slot) return 0;
  u32 id = s->nextStreamId;
  // A failure here leaves the slot and nextStreamId as they were.
  if (!H2QueueHeaders(s, id, fields, count, endStream)) return 0;
  *slot = NH2Slot{};
  slot->id = id;
  slot->state = endStream ? kH2HalfClosedLocal : kH2Open;
  slot->sendWindow = s->peerInitialWindow;
  slot->receiveWindow = kH2DefaultWindow;
  slot->inUse = 1;
  s->nextStreamId += 2;
  s->highestOpened = id;
  return id;
}

u32 H2SendData(NHttp2Session* s, u32 streamId, const u8* bytes, u32 count, bool endStream) {
  NH2Slot* slot = H2FindSlot(s, streamId);
  if (s->stopped || !slot || (slot->state != kH2Open && slot->state != kH2HalfClosedRemote)) return 0;
  // Either window may be negative after the peer lowered its initial window: nothing goes out then.
  i64 room = s->connSendWindow < slot->sendWindow ? s->connSendWindow : slot->sendWindow;
  if (room < 0) room = 0;
  u32 amount = static_cast<u64>(count) < static_cast<u64>(room) ? count : static_cast<u32>(room);
  // A closed window sends nothing, but an empty body that ends the stream still needs one DATA
  // frame to carry END_STREAM.
  if (amount == 0 && !(count == 0 && endStream)) return 0;
  u32 frame = s->peerMaxFrameSize < kH2MaxFrame ? kH2MaxFrame : s->peerMaxFrameSize;
  // The end is flagged only when all bytes fit: 100000 bytes against a window of 65535 send 65535
  // and leave the state unchanged, and the caller comes back with the other 34465.
  bool finish = endStream && amount == count;
  u32 at = 0;
  do {
    u32 n = amount - at < frame ? amount - at : frame;
    bool last = at + n == amount;
    H2QueueOutput(s, H2BuildFrame(kH2Data, last && finish ? kH2FlagEndStream : 0, streamId, n ? bytes + at : nullptr, n));
    at += n;
  } while (at < amount);
  // Payload alone counts against the windows, not the nine header bytes of a frame.
  s->connSendWindow -= amount;
  slot->sendWindow -= amount;
  if (finish) slot->state = slot->state == kH2HalfClosedRemote ? kH2Closed : kH2HalfClosedLocal;
  return amount;
}

NH2Event* H2QueueEvent(NHttp2Session* s, u32 kind, u32 streamId, bool endStream, u32 value) {
  NH2EventNode* node = static_cast<NH2EventNode*>(MemCalloc(1, sizeof(NH2EventNode)));
  if (!node) return nullptr;
  node->event.kind = kind;
  node->event.streamId = streamId;
  node->event.endStream = endStream ? 1 : 0;
  node->event.value = value;
  if (s->eventTail) s->eventTail->next = node;
  else s->eventHead = node;
  s->eventTail = node;
  ++s->eventCount;
  return &node->event;
}

bool H2TakeEvent(NHttp2Session* s, NH2Event* out) {
  NH2EventNode* node = s->eventHead;
  if (!node) return false;
  s->eventHead = node->next;
  // Without this the next H2QueueEvent would write to the freed node.
  if (!s->eventHead) s->eventTail = nullptr;
  --s->eventCount;
  // The event's data and fields move to the caller, who must call H2EventRelease; the node is
  // freed without releasing them.
  memcpy(out, &node->event, sizeof(*out));
  MemFree(node);
  return true;
}

void H2EventRelease(NH2Event* e) {
  BytesRelease(&e->data);
  HpackFieldsRelease(e->fields, e->fieldCount);
  e->fieldCount = 0;
}

NByteArray H2TakeOutput(NHttp2Session* s) {
  NByteArray out;
  BytesInit(&out);
  if (!s->outputCount) return out;
  out = s->output[s->outputHead];
  // The buffer now belongs to the caller; the emptied place keeps no second reference to it.
  BytesInit(&s->output[s->outputHead]);
  s->outputHead = (s->outputHead + 1) % kH2MaxOutput;
  --s->outputCount;
  return out;
}

void H2GoAway(NHttp2Session* s, u32 errorCode, const char* debug) {
  u32 last = 0;
  for (const NH2Slot& slot : s->slots)
    if (slot.inUse && slot.id > last) last = slot.id;
  H2QueueOutput(s, H2BuildGoAway(last, errorCode, debug));
  s->closed = 1;
  s->stopped = 1;
}

bool H2Fail(NHttp2Session* s, u32 errorCode, const char* debug) {
  // A session already stopped queues no second GOAWAY.
  if (!s->stopped) H2GoAway(s, errorCode, debug);
  s->stopped = 1;
  return false;
}

void H2ResetStream(NHttp2Session* s, u32 streamId, u32 errorCode) {
  if (streamId == 0) return;
  NH2Slot* slot = H2FindSlot(s, streamId);
  if (slot) {
    slot->state = kH2Closed;
    slot->resetSent = 1;
  }
  // The frame is queued even when the stream has no slot.
  H2QueueOutput(s, H2BuildRstStream(streamId, errorCode));
}
