// A transport-free HTTP/2 (RFC 9113) session: the caller feeds it the bytes read from the connection and
// writes out the buffers it queues; in between it checks frames, keeps stream states and flow-control
// windows, answers PING and SETTINGS, keeps the header-compression tables and turns what arrives into
// events. It never blocks and does no I/O. A session on which H2StartClient is never called is a server:
// it waits for the client preface and answers it with its SETTINGS.
#pragma once
#include "NClasses/NByteArray.h"
#include "NClasses/NTypes.h"
#include "net/NHpack.h"

enum : u8 {
  kH2Data = 0,
  kH2Headers = 1,
  kH2Priority = 2,
  kH2RstStream = 3,
  kH2Settings = 4,
  kH2PushPromise = 5,
  kH2Ping = 6,
  kH2GoAway = 7,
  kH2WindowUpdate = 8,
  kH2Continuation = 9,
};

enum : u8 { kH2FlagEndStream = 0x1, kH2FlagAck = 0x1, kH2FlagEndHeaders = 0x4, kH2FlagPadded = 0x8, kH2FlagPriority = 0x20 };

enum : u32 {
  kH2NoError = 0,
  kH2ProtocolError = 1,
  kH2InternalError = 2,
  kH2FlowControlError = 3,
  kH2StreamClosed = 5,
  kH2FrameSizeError = 6,
  kH2RefusedStream = 7,
  kH2Cancel = 8,
  kH2EnhanceYourCalm = 11,
};

enum : u32 { kH2Idle = 0, kH2Open = 1, kH2HalfClosedLocal = 2, kH2HalfClosedRemote = 3, kH2Closed = 4 };

enum : u32 { kH2EventHeaders = 1, kH2EventData = 2, kH2EventClosed = 3, kH2EventGoAway = 4, kH2EventPushPromise = 5 };

constexpr u32 kH2Slots = 16;
constexpr u32 kH2MaxOutput = 1024;
constexpr u32 kH2MaxInput = 0x2000000;
constexpr u32 kH2MaxFrame = 16384;
constexpr u32 kH2MaxHeaderBlock = 1048576;
constexpr u32 kH2MaxContinuations = 16;
constexpr u32 kH2MaxResets = 256;
constexpr i64 kH2DefaultWindow = 65535;
constexpr i64 kH2MaxWindow = 0x7FFFFFFF;

struct NH2Slot {
  u32 id;
  u32 state;
  i64 sendWindow;
  i64 receiveWindow;
  u8 inUse;
  u8 resetSent;  // we reset it: frames the peer sent before it saw our RST_STREAM are dropped
};

struct NH2Event {
  u32 kind;
  u32 streamId;  // GOAWAY: the peer's last stream id
  NByteArray data;
  u32 fieldCount;
  NHpackField fields[kHpackMaxFields];
  u8 endStream;
  u32 value;  // error code (stream closed, GOAWAY) or promised stream id (PUSH_PROMISE)
};

struct NH2EventNode;

struct NH2HeaderBlock {
  u32 streamId;  // 0: none in progress
  u8 kind;       // kH2Headers or kH2PushPromise
  u32 promisedId;
  u8 endStream;
  u8 failed;   // a growth failed: the block fails when it ends
  u8 discard;  // decoded to keep the table in step, then dropped (a stream already closed)
  u8* bytes;
  u32 length;
  u32 capacity;
};

struct NHttp2Session {
  u8 role;  // 1 client, 0 server
  // No new streams: GOAWAY was sent or received, or the output queue overflowed.
  u8 closed;
  // No more input either: we sent GOAWAY, the output queue overflowed or a frame was fatal. A received
  // GOAWAY alone leaves the input open, since the streams up to its last id are still answered.
  u8 stopped;
  u8 prefaceDone;
  u32 nextStreamId;
  i64 connReceiveWindow;
  i64 connSendWindow;
  u32 peerInitialWindow;
  u32 peerMaxFrameSize;
  u32 peerMaxConcurrent;
  u8 peerSettingsSeen;
  // A GOAWAY arrived: no new streams, but the streams up to peerLastStreamId are still answered.
  u8 goAwayReceived;
  u32 peerLastStreamId;
  // The highest ids seen of each kind: an id at or below them without a slot names a closed stream.
  u32 highestOpened;    // streams this side opened (client) or the peer opened (server)
  u32 highestPromised;  // streams the peer promised
  u8* input;
  u32 inputCapacity;
  u32 inputStart;
  u32 inputLength;
  NByteArray* output;  // ring of kH2MaxOutput buffers
  u32 outputHead;
  u32 outputCount;
  NH2Slot slots[kH2Slots];
  NH2EventNode* eventHead;
  NH2EventNode* eventTail;
  u32 eventCount;
  NHpackTable encoder;
  NHpackTable decoder;
  NH2HeaderBlock block;
  u32 continuationCount;
  u32 resetCount;
};

void H2SessionInit(NHttp2Session* s);
void H2SessionDestroy(NHttp2Session* s);
void H2StartClient(NHttp2Session* s);
bool H2Feed(NHttp2Session* s, const u8* bytes, u32 count);
u32 H2OpenStream(NHttp2Session* s, const NHpackField* fields, u32 count, bool endStream);
u32 H2SendData(NHttp2Session* s, u32 streamId, const u8* bytes, u32 count, bool endStream);
bool H2TakeEvent(NHttp2Session* s, NH2Event* out);
void H2EventRelease(NH2Event* e);
NByteArray H2TakeOutput(NHttp2Session* s);
void H2GoAway(NHttp2Session* s, u32 errorCode, const char* debug);
void H2ResetStream(NHttp2Session* s, u32 streamId, u32 errorCode);
u32 H2ActiveStreams(const NHttp2Session* s);
NH2Slot* H2FindSlot(NHttp2Session* s, u32 streamId);

// Frames and queues.
NByteArray H2BuildFrame(u8 type, u8 flags, u32 streamId, const u8* payload, u32 length);
NByteArray H2BuildGoAway(u32 lastStreamId, u32 errorCode, const char* debug);
NByteArray H2BuildPing(const u8 opaque[8], u8 flags);
NByteArray H2BuildRstStream(u32 streamId, u32 errorCode);
NByteArray H2BuildWindowUpdate(u32 streamId, u32 increment);
void H2QueueSettings(NHttp2Session* s);
void H2QueueOutput(NHttp2Session* s, NByteArray buffer);
// Queues a new event and returns it for its payload; null when memory runs out.
NH2Event* H2QueueEvent(NHttp2Session* s, u32 kind, u32 streamId, bool endStream, u32 value);
// Encodes a header list and queues it as HEADERS (and CONTINUATION) frames; false when it was dropped.
bool H2QueueHeaders(NHttp2Session* s, u32 streamId, const NHpackField* fields, u32 count, bool endStream);
// Queues GOAWAY (with the last stream id H2GoAway picks) and fails: for protocol errors inside a frame.
bool H2Fail(NHttp2Session* s, u32 errorCode, const char* debug);

// Frame handling (one handler per frame type).
struct NH2Frame {
  u8 type;
  u8 flags;
  u32 streamId;
  const u8* payload;
  u32 length;
};
bool H2OnFrame(NHttp2Session* s, const NH2Frame* f);
bool H2FinishHeaderBlock(NHttp2Session* s);
