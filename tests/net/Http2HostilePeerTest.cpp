// test-option: native-only
// The session against a hostile server written with python3-h2 (tests/net/peers/h2hostile.py): the
// client's first flight goes through the library's server state machine, which must accept it, and the
// server's answer floods, sends frames for closed streams, pushes, or oversizes a header block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProbeProcess.h"
#include "TestBytes.h"
#include "net/NHttp2Session.h"

namespace {

// The peer script's path as RunProbe wants it: relative to the folder of the test executable.
std::string PeerScript() {
  std::string here = __FILE__;
  std::string script = here.substr(0, here.find_last_of('/')) + "/peers/h2hostile.py";
  std::string up;
  std::string bin = TestBinaryDir();
  for (char ch : bin.substr(1))
    if (ch == '/') up += "../";
  return up + script.substr(1);
}

struct Outcome {
  bool fed = false;
  bool closed = false;
  u32 goAwayCode = ~0u;
  std::vector<std::pair<u8, u32>> frames;  // type and stream of every frame the client queued in answer
  std::vector<std::string> data;           // DATA payloads delivered on stream 1
  std::vector<u32> eventKinds;             // events of stream 1
  std::string pingAck;
};

Outcome RunPeer(const char* scenario) {
  Outcome o;
  NHttp2Session s;
  H2SessionInit(&s);
  H2StartClient(&s);
  NHpackField f[4] = {{StringFromCStr(":method"), StringFromCStr("GET"), 0},
                      {StringFromCStr(":scheme"), StringFromCStr("https"), 0},
                      {StringFromCStr(":authority"), StringFromCStr("127.0.0.1"), 0},
                      {StringFromCStr(":path"), StringFromCStr("/"), 0}};
  EXPECT_EQ(H2OpenStream(&s, f, 4, true), 1u);
  HpackFieldsRelease(f, 4);
  std::string sent;
  for (NByteArray b = H2TakeOutput(&s); BytesSize(&b); b = H2TakeOutput(&s)) {
    sent += ToHex(BytesData(&b), BytesSize(&b));
    BytesRelease(&b);
  }
  ProbeResult r = RunProbe(PeerScript(), std::string(scenario) + " " + sent);
  EXPECT_TRUE(r.started && r.exitCode == 0) << scenario << ": " << r.err;
  std::vector<uint8_t> answer = FromHex(r.out);
  o.fed = H2Feed(&s, answer.data(), static_cast<u32>(answer.size()));
  o.closed = s.closed != 0;
  std::vector<uint8_t> out;
  for (NByteArray b = H2TakeOutput(&s); BytesSize(&b); b = H2TakeOutput(&s)) {
    out.insert(out.end(), BytesData(&b), BytesData(&b) + BytesSize(&b));
    BytesRelease(&b);
  }
  for (size_t at = 0; at + 9 <= out.size();) {
    u32 len = out[at] << 16 | out[at + 1] << 8 | out[at + 2];
    u32 id = (u32(out[at + 5]) << 24 | out[at + 6] << 16 | out[at + 7] << 8 | out[at + 8]) & 0x7FFFFFFF;
    o.frames.emplace_back(out[at + 3], id);
    if (out[at + 3] == kH2GoAway) o.goAwayCode = out[at + 13] << 24 | out[at + 14] << 16 | out[at + 15] << 8 | out[at + 16];
    if (out[at + 3] == kH2Ping) o.pingAck.assign(out.begin() + at + 9, out.begin() + at + 17);
    at += 9 + len;
  }
  NH2Event e;
  while (H2TakeEvent(&s, &e)) {
    if (e.streamId == 1) o.eventKinds.push_back(e.kind);
    if (e.kind == kH2EventData && e.streamId == 1)
      o.data.emplace_back(reinterpret_cast<const char*>(BytesData(&e.data)), BytesSize(&e.data));
    H2EventRelease(&e);
  }
  H2SessionDestroy(&s);
  return o;
}

bool Has(const Outcome& o, u8 type, u32 id) {
  for (const auto& f : o.frames)
    if (f.first == type && f.second == id) return true;
  return false;
}

TEST(Http2HostilePeer, FloodsEndTheSession) {
  struct Case {
    const char* scenario;
    u32 code;  // ~0: closed because our answers overflowed the output queue
  };
  static const Case kCases[] = {{"settings-flood", ~0u},
                                {"ping-flood", ~0u},
                                {"rst-flood", kH2EnhanceYourCalm},
                                {"continuation-flood", kH2EnhanceYourCalm},
                                {"too-many-fields", kH2ProtocolError},
                                {"oversized-frame", kH2FrameSizeError}};
  for (const Case& c : kCases) {
    Outcome o = RunPeer(c.scenario);
    EXPECT_FALSE(o.fed) << c.scenario;
    EXPECT_TRUE(o.closed) << c.scenario;
    if (c.code != ~0u) {
      EXPECT_EQ(o.goAwayCode, c.code) << c.scenario;
    } else {
      EXPECT_EQ(o.frames.size(), kH2MaxOutput) << c.scenario;
    }
  }
}

TEST(Http2HostilePeer, LateDataIsDroppedButCharged) {
  Outcome o = RunPeer("late-data");
  EXPECT_TRUE(o.fed);
  EXPECT_EQ(o.data, std::vector<std::string>{"ok"});
  EXPECT_EQ(o.eventKinds, (std::vector<u32>{kH2EventHeaders, kH2EventData, kH2EventClosed}));
  EXPECT_TRUE(Has(o, kH2WindowUpdate, 0));
  EXPECT_EQ(o.pingAck, "after!!!");
}

TEST(Http2HostilePeer, PushIsResetAndTheResponseSurvives) {
  Outcome o = RunPeer("push");
  EXPECT_TRUE(o.fed);
  EXPECT_TRUE(Has(o, kH2RstStream, 2));
  EXPECT_EQ(o.data, std::vector<std::string>{"mine"});
}

}  // namespace
