// A scripted HTTP/2 server in memory for the exchange tests: the client's writes go through a
// server-role session that checks and decodes them; what the client reads is whatever frames the test
// script builds in answer.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/NHttp2Session.h"
#include "net/NHttpResponse.h"
#include "net/NHttpSource.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Fields;

inline std::vector<uint8_t> U32(u32 v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// What the peer saw of one client stream.
struct Seen {
  Fields fields;
  std::string body;
  bool ended = false;
  u32 reset = ~0u;  // RST_STREAM code from the client
};

// A server in memory: the client's writes go through a server-role session (which checks and decodes
// them); the answers are frames the test script builds, handed out by the client's reads.
struct Peer {
  NHttpSource base;
  NHttp2Session server;
  NHpackTable encoder;
  std::vector<uint8_t> pending;
  std::map<u32, Seen> streams;
  std::vector<u32> order;  // stream ids in the order their HEADERS came
  i32 endResult = 0;       // what a read returns once the script has nothing more: 0 closed, -2 timeout
  bool failWrites = false;
  u32 goAwayFromClient = ~0u;
  // Called after each write with the ids whose HEADERS just arrived.
  std::function<void(Peer&, const std::vector<u32>&)> onWrite;
  // Called when the client reads and nothing is pending.
  std::function<void(Peer&)> onIdle;

  Peer() {
    static const NHttpSourceOps ops = {Read, Write, HasInput};
    base.ops = &ops;
    H2SessionInit(&server);
    HpackTableInit(&encoder);
  }
  ~Peer() {
    H2SessionDestroy(&server);
    HpackTableFree(&encoder);
  }

  static i32 Read(NHttpSource* s, void* buffer, i32 capacity, u32) {
    Peer* p = reinterpret_cast<Peer*>(s);
    if (p->pending.empty() && p->onIdle) p->onIdle(*p);
    if (p->pending.empty()) return p->endResult;
    i32 n = capacity < static_cast<i32>(p->pending.size()) ? capacity : static_cast<i32>(p->pending.size());
    memcpy(buffer, p->pending.data(), static_cast<size_t>(n));
    p->pending.erase(p->pending.begin(), p->pending.begin() + n);
    return n;
  }
  static bool HasInput(NHttpSource* s) {
    Peer* p = reinterpret_cast<Peer*>(s);
    return !p->pending.empty() || p->endResult != -2;
  }
  static bool Write(NHttpSource* s, const void* bytes, i32 length) {
    Peer* p = reinterpret_cast<Peer*>(s);
    if (p->failWrites) return false;
    EXPECT_TRUE(H2Feed(&p->server, static_cast<const u8*>(bytes), static_cast<u32>(length)));
    std::vector<u32> fresh;
    NH2Event e;
    while (H2TakeEvent(&p->server, &e)) {
      Seen& seen = p->streams[e.streamId];
      if (e.kind == kH2EventHeaders) {
        fresh.push_back(e.streamId);
        p->order.push_back(e.streamId);
        for (u32 i = 0; i < e.fieldCount; ++i)
          seen.fields.emplace_back(StringData(&e.fields[i].name), StringData(&e.fields[i].value));
      }
      if (e.kind == kH2EventData) seen.body.append(reinterpret_cast<const char*>(BytesData(&e.data)), BytesSize(&e.data));
      if (e.kind == kH2EventHeaders || e.kind == kH2EventData) seen.ended = seen.ended || e.endStream;
      if (e.kind == kH2EventClosed && e.value != 0) seen.reset = e.value;
      H2EventRelease(&e);
    }
    // The server's own frames are left out: the script decides everything the client reads.
    for (NByteArray b = H2TakeOutput(&p->server); BytesSize(&b); b = H2TakeOutput(&p->server)) BytesRelease(&b);
    if (p->server.stopped && p->goAwayFromClient == ~0u) p->goAwayFromClient = 0;
    if (p->onWrite) p->onWrite(*p, fresh);
    return true;
  }

  void Frame(u8 type, u8 flags, u32 id, const std::vector<uint8_t>& payload) {
    NByteArray a = H2BuildFrame(type, flags, id, payload.data(), static_cast<u32>(payload.size()));
    pending.insert(pending.end(), BytesData(&a), BytesData(&a) + BytesSize(&a));
    BytesRelease(&a);
  }
  void Settings(std::vector<uint8_t> payload = {}) { Frame(kH2Settings, 0, 0, payload); }
  void Headers(u32 id, const Fields& fields, bool end) {
    std::vector<uint8_t> block(8192);
    u32 at = 0;
    for (const auto& nv : fields) {
      NString n = StringFromCStr(nv.first.c_str()), v = StringFromCStr(nv.second.c_str());
      EXPECT_TRUE(HpackEncodeField(&encoder, &n, &v, true, true, block.data(), 8192, &at));
      StringRelease(&n);
      StringRelease(&v);
    }
    block.resize(at);
    Frame(kH2Headers, kH2FlagEndHeaders | (end ? kH2FlagEndStream : 0), id, block);
  }
  void Data(u32 id, const std::string& bytes, bool end) {
    Frame(kH2Data, end ? kH2FlagEndStream : 0, id, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  void GoAway(u32 lastId, u32 code) {
    std::vector<uint8_t> p = U32(lastId), c = U32(code);
    p.insert(p.end(), c.begin(), c.end());
    Frame(kH2GoAway, 0, 0, p);
  }
  void Reset(u32 id, u32 code) { Frame(kH2RstStream, 0, id, U32(code)); }
  // A complete 200 answer with its body.
  void Answer(u32 id, const std::string& body) {
    H2ResetStream(&server, id, kH2NoError);  // the server's slot is free again (its frame is dropped)
    Headers(id, {{":status", "200"}, {"content-length", std::to_string(body.size())}}, body.empty());
    if (!body.empty()) Data(id, body, true);
  }
};

inline std::string Field(const Seen& s, const std::string& name) {
  for (const auto& nv : s.fields)
    if (nv.first == name) return nv.second;
  return "<none>";
}

inline std::string Body(const NHttpResponse& r) { return std::string(reinterpret_cast<const char*>(BytesData(&r.body)), BytesSize(&r.body)); }

}  // namespace
