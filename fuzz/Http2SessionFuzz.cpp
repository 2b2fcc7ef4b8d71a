// The HTTP/2 frame reader in both roles. The first byte picks the role (bit 0: client with three
// streams open and a body to send, else server after the client preface) and the chunk size the input is
// fed in; between chunks the output and events are taken and the client sends what its windows allow.
// After every step the windows, slots and queues must hold their invariants.
#include <stdint.h>
#include <string.h>

#include "net/NHttp2Session.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckInvariants(const NHttp2Session* s) {
  Check(s->connReceiveWindow >= 0 && s->connReceiveWindow <= kH2DefaultWindow);
  Check(s->connSendWindow <= kH2MaxWindow);
  Check(s->outputCount <= kH2MaxOutput);
  Check(s->inputLength <= kH2MaxInput);
  Check(H2ActiveStreams(s) <= kH2Slots);
  for (u32 i = 0; i < kH2Slots; ++i) {
    const NH2Slot& a = s->slots[i];
    if (!a.inUse) continue;
    Check(a.state <= kH2Closed);
    Check(a.receiveWindow >= 0 && a.receiveWindow <= kH2DefaultWindow);
    Check(a.sendWindow >= -kH2MaxWindow - 1 && a.sendWindow <= kH2MaxWindow);
    for (u32 j = i + 1; j < kH2Slots; ++j) Check(!s->slots[j].inUse || s->slots[j].id != a.id || a.state == kH2Closed);
  }
}

void Drain(NHttp2Session* s) {
  for (NByteArray b = H2TakeOutput(s); BytesSize(&b); b = H2TakeOutput(s)) {
    Check(BytesSize(&b) >= 9 || BytesSize(&b) == 24);
    BytesRelease(&b);
  }
  NH2Event e;
  while (H2TakeEvent(s, &e)) {
    Check(e.fieldCount <= kHpackMaxFields);
    Check(e.kind >= kH2EventHeaders && e.kind <= kH2EventPushPromise);
    H2EventRelease(&e);
  }
}

void SendBodies(NHttp2Session* s) {
  static u8 body[70000];
  for (const NH2Slot& slot : s->slots) {
    if (!slot.inUse) continue;
    i64 conn = s->connSendWindow, stream = slot.sendWindow;
    u32 sent = H2SendData(s, slot.id, body, sizeof(body), true);
    i64 room = conn < stream ? conn : stream;
    Check(sent <= sizeof(body) && static_cast<i64>(sent) <= (room > 0 ? room : 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  bool client = data[0] & 1;
  u32 chunk = 1u + (data[0] >> 1) * 37u;
  NHttp2Session s;
  H2SessionInit(&s);
  if (client) {
    H2StartClient(&s);
    NHpackField f[2] = {{StringFromCStr(":method"), StringFromCStr("POST"), 0},
                        {StringFromCStr("cookie"), StringFromCStr("a=b"), 0}};
    for (int i = 0; i < 3; ++i) H2OpenStream(&s, f, 2, i == 2);
    HpackFieldsRelease(f, 2);
  } else {
    static const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    Check(H2Feed(&s, reinterpret_cast<const u8*>(kPreface), 24));
  }
  size_t at = 1;
  while (at < size) {
    u32 n = static_cast<u32>(size - at < chunk ? size - at : chunk);
    bool ok = H2Feed(&s, data + at, n);
    at += n;
    CheckInvariants(&s);
    if (client) SendBodies(&s);
    CheckInvariants(&s);
    Drain(&s);
    if (!ok) {
      Check(s.closed && s.stopped && !H2Feed(&s, data, 1) && !H2OpenStream(&s, nullptr, 0, true));
      break;
    }
  }
  H2SessionDestroy(&s);
  return 0;
}
