// The HTTP/2 session on canned frames: what a client sends first and answers by itself, a response with
// padding and trailers, flow control in both directions, the limits that end a session, and a peer that
// closes gracefully, sends frames for streams that are gone or pushes streams nobody asked for.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TestBytes.h"
#include "net/NHttp2Session.h"

namespace {

// Name and value pairs in wire order. A vector keeps order and repeats, so comparing two of them
// checks both.
typedef std::vector<std::pair<std::string, std::string>> Fields;

// One frame cut from the client's output: id has the reserved top bit masked off, and payload
// leaves out the 9-byte frame header.
struct Frame {
  u8 type, flags;
  u32 id;
  std::vector<uint8_t> payload;
};

// Builds one frame with the library's own builder and copies it into a vector, so that tests can
// join several frames and feed them in a single call.
std::vector<uint8_t> Bytes(u8 type, u8 flags, u32 id, const std::vector<uint8_t>& payload) {
  NByteArray a = H2BuildFrame(type, flags, id, payload.data(), static_cast<u32>(payload.size()));
  std::vector<uint8_t> v(BytesData(&a), BytesData(&a) + BytesSize(&a));
  BytesRelease(&a);
  return v;
}

// Big-endian, as HTTP/2 writes its integers: 32768 becomes 00 00 80 00.
std::vector<uint8_t> U32(u32 v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// The session under test together with the server's header compression state. Block changes
// peerEncoder, so blocks must be fed in the order they were built; otherwise the session's decoder
// and this table no longer agree on what an index means.
struct Client {
  NHttp2Session s;
  NHpackTable peerEncoder, peerDecoder;  // the server's side of the tables
  std::vector<uint8_t> written;
  // Starting the client already queues the preface and a SETTINGS frame. Tests that count frames
  // call Out() first to get these out of the way.
  Client() {
    H2SessionInit(&s);
    H2StartClient(&s);
    HpackTableInit(&peerEncoder);
    HpackTableInit(&peerDecoder);
  }
  ~Client() {
    H2SessionDestroy(&s);
    HpackTableFree(&peerEncoder);
    HpackTableFree(&peerDecoder);
  }
  bool Feed(const std::vector<uint8_t>& b) { return H2Feed(&s, b.data(), static_cast<u32>(b.size())); }
  bool Send(u8 type, u8 flags, u32 id, const std::vector<uint8_t>& payload) { return Feed(Bytes(type, flags, id, payload)); }
  // Everything queued since the last call, as frames (the client preface skipped).
  std::vector<Frame> Out() {
    // The session hands out its queue piece by piece and an empty array marks the end. The pieces
    // are joined before they are parsed, because the preface is a piece of its own and not a
    // frame.
    for (NByteArray b = H2TakeOutput(&s); BytesSize(&b); b = H2TakeOutput(&s)) {
      written.insert(written.end(), BytesData(&b), BytesData(&b) + BytesSize(&b));
      BytesRelease(&b);
    }
    std::vector<Frame> out;
    size_t at = 0;
    // Three bytes are enough to tell the preface from a frame: read as a frame length, "PRI" would
    // be 0x505249, over five million bytes. When a test has already taken the preface itself,
    // parsing starts at 0.
    if (written.size() >= 24 && std::string(written.begin(), written.begin() + 3) == "PRI") at = 24;
    // Each step moves past a 9-byte header and the length it declares. The payload is copied by
    // that length alone, so the output must consist of whole frames.
    while (written.size() - at >= 9) {
      u32 len = written[at] << 16 | written[at + 1] << 8 | written[at + 2];
      Frame f{written[at + 3], written[at + 4],
              (u32(written[at + 5]) << 24 | written[at + 6] << 16 | written[at + 7] << 8 | written[at + 8]) & 0x7FFFFFFF,
              std::vector<uint8_t>(written.begin() + at + 9, written.begin() + at + 9 + len)};
      out.push_back(f);
      at += 9 + len;
    }
    written.clear();
    return out;
  }
  // Encodes a header block as the server would. Fields that enter peerEncoder's table stay there
  // for later calls, so a second block with the same field can refer to it by index.
  std::vector<uint8_t> Block(const Fields& fields) {
    std::vector<uint8_t> buf(4096);
    u32 at = 0;
    for (const auto& nv : fields) {
      NString n = StringFromCStr(nv.first.c_str()), v = StringFromCStr(nv.second.c_str());
      EXPECT_TRUE(HpackEncodeField(&peerEncoder, &n, &v, true, true, buf.data(), 4096, &at));
      StringRelease(&n);
      StringRelease(&v);
    }
    buf.resize(at);
    return buf;
  }
  // Sends a minimal GET and returns its stream id: 1, 3, 5 and so on, or 0 when the session takes
  // no new stream. With end false the request side stays open, which H2SendData needs.
  u32 Open(bool end = true) {
    NHpackField f[2] = {{StringFromCStr(":method"), StringFromCStr("GET"), 0}, {StringFromCStr(":path"), StringFromCStr("/"), 0}};
    u32 id = H2OpenStream(&s, f, 2, end);
    HpackFieldsRelease(f, 2);
    return id;
  }
  // A copy of an event that belongs to the test, so it can still be compared after the session's
  // event has been released.
  struct Ev {
    u32 kind, id, value;
    bool end;
    std::string data;
    Fields fields;
  };
  std::vector<Ev> Events() {
    std::vector<Ev> out;
    NH2Event e;
    while (H2TakeEvent(&s, &e)) {
      Ev ev{e.kind, e.streamId, e.value, e.endStream != 0,
            std::string(reinterpret_cast<const char*>(BytesData(&e.data)), BytesSize(&e.data)), {}};
      // Names and values have to be copied before H2EventRelease gives up the event's strings.
      for (u32 i = 0; i < e.fieldCount; ++i)
        ev.fields.emplace_back(StringData(&e.fields[i].name), StringData(&e.fields[i].value));
      H2EventRelease(&e);
      out.push_back(ev);
    }
    return out;
  }
};

// The frame of a type among fs, or null.
const Frame* Find(const std::vector<Frame>& fs, u8 type, u32 id = ~0u) {
  // An id of ~0u matches any stream. The result points into fs, so a caller that reads the frame
  // must keep the vector in a variable; a temporary will do only for a null check.
  for (const Frame& f : fs)
    if (f.type == type && (id == ~0u || f.id == id)) return &f;
  return nullptr;
}

// A GOAWAY payload holds the last stream id in bytes 0 to 3 and the error code in bytes 4 to 7.
// Without such a frame the result is ~0u, which the case tables use for "no code expected".
u32 GoAwayCode(const std::vector<Frame>& fs) {
  const Frame* g = Find(fs, kH2GoAway);
  return g ? (u32(g->payload[4]) << 24 | g->payload[5] << 16 | g->payload[6] << 8 | g->payload[7]) : ~0u;
}

TEST(Http2Session, ClientPrefaceSettingsAndAutomaticAnswers) {
  Client c;
  NByteArray first = H2TakeOutput(&c.s);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(BytesData(&first)), BytesSize(&first)),
            "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  BytesRelease(&first);
  std::vector<Frame> out = c.Out();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, kH2Settings);
  // Two settings of six bytes, a 16-bit id and a 32-bit value: 4 (initial window size) is 65535
  // and 3 (concurrent streams) is 16.
  EXPECT_EQ(ToHex(out[0].payload), "00040000ffff000300000010");

  ASSERT_TRUE(c.Send(kH2Settings, 0, 0, {}));
  ASSERT_TRUE(c.Send(kH2Ping, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_TRUE(c.Send(42, 0, 0, {9, 9, 9}));  // unknown type: ignored
  // Three frames went in and two answers come out, in the order of their causes. The PING answer
  // must return the same eight bytes.
  out = c.Out();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].type == kH2Settings && out[0].flags == kH2FlagAck && out[0].payload.empty());
  EXPECT_TRUE(out[1].type == kH2Ping && out[1].flags == kH2FlagAck);
  EXPECT_EQ(ToHex(out[1].payload), "0102030405060708");
  EXPECT_TRUE(c.s.peerSettingsSeen);
}

TEST(Http2Session, RequestHeadersAndAResponseWithPaddingAndTrailers) {
  Client c;
  c.Out();
  // The credentials appear twice on purpose: had the first copy entered the table, the second
  // would shrink to an index and the table would hold the secret.
  NHpackField f[4] = {{StringFromCStr(":method"), StringFromCStr("GET"), 0},
                      {StringFromCStr("authorization"), StringFromCStr("Basic eDp5"), 0},
                      {StringFromCStr("x-a"), StringFromCStr("1"), 0},
                      {StringFromCStr("authorization"), StringFromCStr("Basic eDp5"), 0}};
  u32 id = H2OpenStream(&c.s, f, 4, true);
  HpackFieldsRelease(f, 4);
  ASSERT_EQ(id, 1u);
  std::vector<Frame> out = c.Out();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].flags, kH2FlagEndHeaders | kH2FlagEndStream);
  // Credentials go out as literals without indexing (pattern 0000), twice; only x-a enters the table.
  std::vector<uint8_t> b = out[0].payload;
  // An indexed field: the top bit plus static table entry 2, which is ":method: GET".
  EXPECT_EQ(b[0], 0x82);
  EXPECT_EQ(b[1], 0x0f);  // name index 23 (authorization) does not fit 4 bits: 0x0f then 8
  EXPECT_EQ(c.s.encoder.count, 1);
  NHpackField got[8];
  u32 n = 0;
  ASSERT_TRUE(HpackDecodeBlock(&c.peerDecoder, b.data(), static_cast<u32>(b.size()), got, 8, &n));
  ASSERT_EQ(n, 4u);
  EXPECT_STREQ(StringData(&got[3].value), "Basic eDp5");
  // Pattern 0000 means "not indexed here", as opposed to 0001, "never indexed", hence the flag is
  // 0. The server's table ends up with the same single entry as the client's.
  EXPECT_TRUE(got[1].neverIndexed == 0 && c.peerDecoder.count == 1);
  HpackFieldsRelease(got, n);

  std::vector<uint8_t> head = c.Block({{":status", "200"}, {"content-type", "text/plain"}});
  ASSERT_TRUE(c.Send(kH2Headers, kH2FlagEndHeaders, 1, head));
  // The first byte gives the padding length, 3, so of the seven payload bytes only "abc" reaches
  // the caller.
  ASSERT_TRUE(c.Send(kH2Data, kH2FlagPadded, 1, {3, 'a', 'b', 'c', 0, 0, 0}));
  std::vector<uint8_t> trailers = c.Block({{"x-checksum", "abc"}, {"set-cookie", "t=1"}});
  // Trailers split over HEADERS and a CONTINUATION.
  ASSERT_TRUE(c.Send(kH2Headers, kH2FlagEndStream, 1, std::vector<uint8_t>(trailers.begin(), trailers.begin() + 3)));
  // END_STREAM came on the HEADERS frame but END_HEADERS comes here. The session has to hold the
  // stream's end until the block is complete, then report both fields in one event with its end
  // flag set.
  ASSERT_TRUE(c.Send(kH2Continuation, kH2FlagEndHeaders, 1, std::vector<uint8_t>(trailers.begin() + 3, trailers.end())));
  std::vector<Client::Ev> ev = c.Events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].kind, kH2EventHeaders);
  EXPECT_EQ(ev[0].fields, (Fields{{":status", "200"}, {"content-type", "text/plain"}}));
  EXPECT_EQ(ev[1].kind, kH2EventData);
  EXPECT_EQ(ev[1].data, "abc");
  EXPECT_TRUE(ev[2].kind == kH2EventHeaders && ev[2].end);
  EXPECT_EQ(ev[2].fields, (Fields{{"x-checksum", "abc"}, {"set-cookie", "t=1"}}));
  EXPECT_TRUE(ev[3].kind == kH2EventClosed && ev[3].value == 0);
  // The request ended with its HEADERS and the response with its trailers, so both directions are
  // finished and the stream no longer counts.
  EXPECT_EQ(H2ActiveStreams(&c.s), 0u);
}

TEST(Http2Session, ReceiveWindowsRefillAndOverrunFails) {
  Client c;
  u32 id = c.Open();
  c.Send(kH2Headers, kH2FlagEndHeaders, id, c.Block({{":status", "200"}}));
  c.Out();
  std::vector<uint8_t> chunk(16384, 'x');
  ASSERT_TRUE(c.Send(kH2Data, 0, id, chunk));
  // One frame of 16384 bytes brings no WINDOW_UPDATE yet. The second takes the total to 32768, and
  // then the connection and the stream are each given back that whole amount.
  EXPECT_EQ(c.Out().size(), 0u);
  ASSERT_TRUE(c.Send(kH2Data, 0, id, chunk));
  std::vector<Frame> out = c.Out();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].type == kH2WindowUpdate && out[0].id == 0 && out[0].payload == U32(32768));
  EXPECT_TRUE(out[1].type == kH2WindowUpdate && out[1].id == id && out[1].payload == U32(32768));
  // Four more full frames pass the refilled 65535.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.Send(kH2Data, 0, id, chunk));
  // Refills would keep the window from running out, so it is set by hand and overrun by a single
  // byte. The stream's own window still has at least 65535 - 3 * 16384 = 16383 bytes, so the
  // connection's limit is the one that fails.
  c.s.connReceiveWindow = 100;
  EXPECT_FALSE(c.Send(kH2Data, 0, id, std::vector<uint8_t>(101, 'x')));
  EXPECT_EQ(GoAwayCode(c.Out()), kH2FlowControlError);
}

TEST(Http2Session, SendWindowsFollowSettingsAndNeverGoNegative) {
  Client c;
  u32 a = c.Open(false), b = c.Open(false);
  // Both windows start at 65535, so 60000 bytes leave 5535 on stream a and on the connection.
  ASSERT_EQ(H2SendData(&c.s, a, reinterpret_cast<const u8*>(std::string(60000, 'a').data()), 60000, false), 60000u);
  // The peer lowers its initial window: stream a is now 60000 below zero.
  ASSERT_TRUE(c.Send(kH2Settings, 0, 0, {0, 4, 0, 0, 0, 0}));
  // A new initial window shifts open streams by the difference, 0 - 65535: stream a goes from 5535
  // to -60000, and the unused stream b from 65535 to 0.
  EXPECT_EQ(H2FindSlot(&c.s, a)->sendWindow, -60000);
  EXPECT_EQ(H2FindSlot(&c.s, b)->sendWindow, 0);
  c.Out();
  std::string body(100, 'b');
  EXPECT_EQ(H2SendData(&c.s, a, reinterpret_cast<const u8*>(body.data()), 100, true), 0u);
  // Not even an empty DATA frame may go out: with END_STREAM on it, the request would end without
  // its body.
  EXPECT_EQ(c.Out().size(), 0u);
  // Raised again by 65535: stream a is at 5535, the connection at 5535.
  ASSERT_TRUE(c.Send(kH2Settings, 0, 0, {0, 4, 0, 0, 0xFF, 0xFF}));
  ASSERT_TRUE(c.Send(kH2WindowUpdate, 0, 0, U32(100)));
  // SETTINGS never changes the connection window; the WINDOW_UPDATE on stream 0 does, from 5535 to
  // 5635. The 100 bytes now fit both windows.
  EXPECT_EQ(H2SendData(&c.s, a, reinterpret_cast<const u8*>(body.data()), 100, true), 100u);
  std::vector<Frame> sent = c.Out();
  const Frame* d = Find(sent, kH2Data);
  ASSERT_TRUE(d && d->flags == kH2FlagEndStream && d->payload.size() == 100);
  // A window pushed past 2^31 - 1 resets the stream, not the connection.
  ASSERT_TRUE(c.Send(kH2WindowUpdate, 0, b, U32(0x7FFFFFFF)));
  // Stream b was back at 65535, so adding 2^31 - 1 overflows it.
  EXPECT_NE(Find(c.Out(), kH2RstStream, b), nullptr);
}

TEST(Http2Session, LimitsEndTheSession) {
  // frames builds the hostile input for a client whose stream 1 is open. It gets that client
  // because header blocks must come from its own peerEncoder. A code of ~0u means that only the
  // closing is checked.
  struct Case {
    const char* what;
    u32 code;
    std::vector<uint8_t> (*frames)(Client*);
  };
  static const Case kCases[] = {
      {"257th RST_STREAM", kH2EnhanceYourCalm,
       [](Client* c) {
         std::vector<uint8_t> all;
         for (int i = 0; i < 257; ++i) {
           std::vector<uint8_t> f = Bytes(kH2RstStream, 0, 1, U32(8));
           all.insert(all.end(), f.begin(), f.end());
         }
         return all;
       }},
      {"17th CONTINUATION", kH2EnhanceYourCalm,
       [](Client* c) {
         // Without END_HEADERS the block stays open. The CONTINUATION frames are empty, so it is
         // their number and not the size of the block that ends the session.
         std::vector<uint8_t> all = Bytes(kH2Headers, 0, 1, c->Block({{":status", "200"}}));
         for (int i = 0; i < 17; ++i) {
           std::vector<uint8_t> f = Bytes(kH2Continuation, 0, 1, {});
           all.insert(all.end(), f.begin(), f.end());
         }
         return all;
       }},
      {"16385-byte frame", kH2FrameSizeError,
       [](Client*) { return Bytes(kH2Data, 0, 1, std::vector<uint8_t>(16385, 0)); }},
      {"header block interrupted", kH2ProtocolError,
       [](Client* c) {
         // Until END_HEADERS arrives, nothing but a CONTINUATION of the same stream may follow, so
         // even a harmless PING is an error here.
         std::vector<uint8_t> all = Bytes(kH2Headers, 0, 1, c->Block({{":status", "200"}}));
         std::vector<uint8_t> f = Bytes(kH2Ping, 0, 0, std::vector<uint8_t>(8, 0));
         all.insert(all.end(), f.begin(), f.end());
         return all;
       }},
      {"HEADERS on a stream never opened", kH2ProtocolError,
       [](Client* c) { return Bytes(kH2Headers, kH2FlagEndHeaders, 5, c->Block({{":status", "200"}})); }},
      {"upper-case field name", kH2ProtocolError,
       [](Client*) { return Bytes(kH2Headers, kH2FlagEndHeaders, 1, {0x40, 1, 'A', 1, 'b'}); }},
      {"PING flood faster than we write", ~0u,
       [](Client*) {
         // Each PING asks for an answer, and all 1100 are fed in one call with no output taken in
         // between, so the answers pile up until the queue's limit closes the session.
         std::vector<uint8_t> all;
         for (int i = 0; i < 1100; ++i) {
           std::vector<uint8_t> f = Bytes(kH2Ping, 0, 0, std::vector<uint8_t>(8, 1));
           all.insert(all.end(), f.begin(), f.end());
         }
         return all;
       }},
  };
  for (const Case& k : kCases) {
    Client c;
    c.Open();
    c.Out();
    EXPECT_FALSE(c.Feed(k.frames(&c))) << k.what;
    EXPECT_TRUE(c.s.closed) << k.what;
    EXPECT_FALSE(c.Send(kH2Ping, 0, 0, std::vector<uint8_t>(8, 0))) << k.what;  // closed: no more input
    if (k.code != ~0u) {
      EXPECT_EQ(GoAwayCode(c.Out()), k.code) << k.what;
    }
  }
}

TEST(Http2Session, GracefulGoAwayKeepsAnsweredStreams) {
  Client c;
  u32 a = c.Open(), b = c.Open();
  // The last stream id is a (1) and the code is 0, so stream a may still finish while b (3) lies
  // above the limit.
  ASSERT_TRUE(c.Send(kH2GoAway, 0, 0, [&] {
    std::vector<uint8_t> p = U32(a);
    std::vector<uint8_t> code = U32(0);
    p.insert(p.end(), code.begin(), code.end());
    return p;
  }()));
  EXPECT_EQ(c.Open(), 0u);  // no new streams, and nothing reuses the connection
  // Here closed only rules out new streams. After an error the session refuses all input, but
  // after this GOAWAY it still takes frames for stream a.
  EXPECT_TRUE(c.s.closed);
  std::vector<Client::Ev> ev = c.Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_TRUE(ev[0].kind == kH2EventGoAway && ev[0].id == a && ev[0].value == 0);
  // The refused code tells the caller that the peer never processed the request.
  EXPECT_TRUE(ev[1].kind == kH2EventClosed && ev[1].id == b && ev[1].value == kH2RefusedStream);
  // Stream a is still answered.
  ASSERT_TRUE(c.Send(kH2Headers, kH2FlagEndHeaders, a, c.Block({{":status", "200"}})));
  ASSERT_TRUE(c.Send(kH2Data, kH2FlagEndStream, a, {'o', 'k'}));
  ev = c.Events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[1].data, "ok");
  EXPECT_TRUE(ev[2].kind == kH2EventClosed && ev[2].id == a && ev[2].value == 0);
}

TEST(Http2Session, FramesForStreamsThatAreGone) {
  Client c;
  u32 first = c.Open();
  ASSERT_TRUE(c.Send(kH2Settings, 0, 0, {}));
  H2ResetStream(&c.s, first, kH2Cancel);
  // Fill every slot, close them all, and open one more: it takes the first stream's slot.
  for (int i = 1; i < 16; ++i) H2ResetStream(&c.s, c.Open(), kH2Cancel);
  u32 live = c.Open();
  ASSERT_NE(live, 0u);
  // Stream 1 has lost its slot to stream 33, yet its id is below ids already opened. The session
  // must treat it as gone, not as never opened, which would be an error.
  EXPECT_EQ(H2FindSlot(&c.s, first), nullptr);
  c.Out();
  c.Events();
  // The server answered the first stream before it saw the reset: a response whose headers enter its
  // table, and more DATA than one window. Nothing fails; the DATA counts against the connection window.
  ASSERT_TRUE(c.Send(kH2Headers, kH2FlagEndHeaders, first, c.Block({{":status", "200"}, {"x-seen", "first"}})));
  std::vector<uint8_t> chunk(16384, 'x');
  // Four frames make 65536 bytes, one more than a full window of 65535, so this passes only if the
  // connection window is refilled for dropped data too.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.Send(kH2Data, 0, first, chunk));
  ASSERT_TRUE(c.Send(kH2RstStream, 0, first, U32(0)));
  EXPECT_NE(Find(c.Out(), kH2WindowUpdate, 0), nullptr);
  EXPECT_TRUE(c.Events().empty());
  // The live stream's response names the entry the dropped block added: the tables stayed in step.
  ASSERT_TRUE(c.Send(kH2Headers, kH2FlagEndHeaders | kH2FlagEndStream, live, c.Block({{":status", "200"}, {"x-seen", "first"}})));
  std::vector<Client::Ev> ev = c.Events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev[0].fields, (Fields{{":status", "200"}, {"x-seen", "first"}}));
}

// A stream the client has not opened is idle: no frame but PRIORITY may name it. An answer sent there
// ahead of the request would be taken for the answer of the request that later gets the id.
TEST(Http2Session, FramesOnStreamsNotYetOpenedEndTheSession) {
  struct Case {
    const char* what;
    u8 type;
    u32 id;
    std::vector<uint8_t> payload;
    // Whether the frame must end the session with PROTOCOL_ERROR.
    bool fails;
  };
  std::vector<uint8_t> promise = U32(2);
  // The client has opened stream 1 only, so 3 is the id its next request would get. The last row
  // shows that the same HEADERS frame is accepted on stream 1.
  const Case kCases[] = {
      {"HEADERS", kH2Headers, 3, {}, true},           {"DATA", kH2Data, 3, {'x'}, true},
      {"RST_STREAM", kH2RstStream, 3, U32(0), true},  {"WINDOW_UPDATE", kH2WindowUpdate, 3, U32(100), true},
      {"PUSH_PROMISE", kH2PushPromise, 3, {}, true},  {"PRIORITY", kH2Priority, 3, {0, 0, 0, 1, 16}, false},
      {"HEADERS on the open stream", kH2Headers, 1, {}, false},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    Client c;
    ASSERT_EQ(c.Open(), 1u);
    c.Out();
    // Header blocks can't stand in the table above, because they have to be encoded with this
    // client's peerEncoder.
    std::vector<uint8_t> payload = k.payload;
    if (k.type == kH2Headers) payload = c.Block({{":status", "200"}});
    if (k.type == kH2PushPromise) {
      // The promised id 2 is valid in itself; the fault lies in stream 3, which is meant to carry
      // the promise.
      payload = promise;
      std::vector<uint8_t> req = c.Block({{":method", "GET"}, {":path", "/p"}, {":scheme", "https"}, {":authority", "a"}});
      payload.insert(payload.end(), req.begin(), req.end());
    }
    u8 flags = k.type == kH2Headers || k.type == kH2PushPromise ? kH2FlagEndHeaders : 0;
    EXPECT_EQ(!k.fails, c.Send(k.type, flags, k.id, payload));
    EXPECT_EQ(k.fails, c.s.closed != 0);
    EXPECT_EQ(k.fails ? kH2ProtocolError : ~0u, GoAwayCode(c.Out()));
  }
}

TEST(Http2Session, PushesAreRefusedAtOnce) {
  Client c;
  u32 id = c.Open();
  c.Out();
  std::vector<uint8_t> promise = U32(2);
  std::vector<uint8_t> req = c.Block({{":method", "GET"}, {":path", "/pushed"}, {":scheme", "https"}, {":authority", "a"}});
  promise.insert(promise.end(), req.begin(), req.end());
  ASSERT_TRUE(c.Send(kH2PushPromise, kH2FlagEndHeaders, id, promise));
  std::vector<Frame> out = c.Out();
  const Frame* rst = Find(out, kH2RstStream, 2);
  ASSERT_NE(rst, nullptr);
  EXPECT_EQ(rst->payload, U32(kH2Cancel));
  // Only the client's own request counts; the refused push takes up no stream.
  EXPECT_EQ(H2ActiveStreams(&c.s), 1u);
  // The pushed response arrives anyway and is dropped.
  ASSERT_TRUE(c.Send(kH2Headers, kH2FlagEndHeaders, 2, c.Block({{":status", "200"}})));
  ASSERT_TRUE(c.Send(kH2Data, kH2FlagEndStream, 2, {'p'}));
  for (const Client::Ev& e : c.Events()) EXPECT_NE(e.id, 2u);
  // A promise id that does not increase is a protocol error.
  EXPECT_FALSE(c.Send(kH2PushPromise, kH2FlagEndHeaders, id, promise));
}

TEST(Http2Session, TableSizeChangesAreAnnounced) {
  Client c;
  // One frame sets the header table size (setting 1) twice, first to 0 and then to 0x1000, which
  // is 4096.
  ASSERT_TRUE(c.Send(kH2Settings, 0, 0, {0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0x10, 0}));
  c.Out();
  c.Open();
  std::vector<Frame> out = c.Out();
  ASSERT_EQ(out.size(), 1u);
  // The next block must open with both sizes, since the drop to 0 empties the table. 0x20
  // announces 0. 3f e1 1f announces 4096: 31 in the prefix, then 4065 in groups of seven bits,
  // 0x61 + 31 * 128.
  EXPECT_EQ(ToHex(out[0].payload).substr(0, 8), "203fe11f");
}

TEST(Http2Session, ServerWaitsForThePreface) {
  // Without H2StartClient the session takes the server's side and expects a client preface.
  NHttp2Session s;
  H2SessionInit(&s);
  std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  // The 24 bytes arrive as 10 and 14. A partial preface is no error, but nothing is queued until
  // the rest has matched.
  ASSERT_TRUE(H2Feed(&s, reinterpret_cast<const u8*>(preface.data()), 10));
  EXPECT_EQ(s.outputCount, 0u);
  ASSERT_TRUE(H2Feed(&s, reinterpret_cast<const u8*>(preface.data()) + 10, 14));
  EXPECT_EQ(s.outputCount, 1u);
  H2SessionDestroy(&s);
  H2SessionInit(&s);
  std::string wrong = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  EXPECT_FALSE(H2Feed(&s, reinterpret_cast<const u8*>(wrong.data()), static_cast<u32>(wrong.size())));
  H2SessionDestroy(&s);
}

}  // namespace
