// The HTTP/2 request exchange against a peer whose answers the input describes: a sequence of frames
// (fields from a small dictionary encoded with a real header table, body bytes, resets, GOAWAY with any
// last id and code, SETTINGS, WINDOW_UPDATE, raw bytes) for three streams, one with a request body. Every
// stream must end done, the queue empty, and a success must carry a status; what is left is taken in as an
// idle session takes in what waits before its next request.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "net/NHttp2Exchange.h"
#include "net/NHttp2Queue.h"
#include "net/NHttp2Session.h"
#include "net/NHttpClient.h"
#include "net/NHttpSource.h"
#include "net/NHttpStream.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

const char* const kNames[] = {":status", "content-length", "set-cookie", "alt-svc", "location", "content-type",
                              "strict-transport-security", "x-a"};
const char* const kValues[] = {"200", "100", "204", "304", "0", "5", "a=b", "h2=\":1\"", "/x", "max-age=5", "",
                               "99999999999999999999", "-1", "302"};

struct Input {
  const u8* p;
  size_t n;
  u8 Next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

void Frame(std::vector<u8>* out, u8 type, u8 flags, u32 id, const u8* payload, u32 length) {
  NByteArray a = H2BuildFrame(type, flags, id, payload, length);
  out->insert(out->end(), BytesData(&a), BytesData(&a) + BytesSize(&a));
  BytesRelease(&a);
}

void Put32(u8* b, u32 v) {
  b[0] = u8(v >> 24);
  b[1] = u8(v >> 16);
  b[2] = u8(v >> 8);
  b[3] = u8(v);
}

void Headers(Input* in, NHpackTable* encoder, std::vector<u8>* out, u32 id, u8 flags) {
  u8 block[2048];
  u32 at = 0;
  u32 count = in->Next() % 6;
  for (u32 i = 0; i < count; ++i) {
    u8 pick = in->Next();
    NString name = StringFromCStr(kNames[pick % 8]);
    NString value = StringFromCStr(kValues[(pick >> 3) % 14]);
    HpackEncodeField(encoder, &name, &value, (pick & 0x80) != 0, true, block, sizeof block, &at);
    StringRelease(&name);
    StringRelease(&value);
  }
  Frame(out, kH2Headers, u8(kH2FlagEndHeaders | (flags & kH2FlagEndStream)), id, block, at);
}

std::vector<u8> Script(Input* in) {
  std::vector<u8> out;
  NHpackTable encoder;
  HpackTableInit(&encoder);
  while (in->n > 0) {
    u8 op = in->Next();
    u32 id = 1 + 2 * ((op >> 4) % 4);  // 1, 3, 5 or 7 (never opened)
    u8 b[16];
    switch (op % 8) {
      case 0:
        Headers(in, &encoder, &out, id, in->Next());
        break;
      case 1: {
        u32 length = in->Next() % 64;
        std::vector<u8> data(length, 'd');
        Frame(&out, kH2Data, in->Next() & kH2FlagEndStream, id, data.data(), length);
        break;
      }
      case 2:
        Put32(b, in->Next() % 12);
        Frame(&out, kH2RstStream, 0, id, b, 4);
        break;
      case 3:
        Put32(b, in->Next() % 8);
        Put32(b + 4, in->Next() % 3);
        Frame(&out, kH2GoAway, 0, 0, b, 8);
        break;
      case 4: {
        u8 s[6] = {0, 3, 0, 0, 0, in->Next()};
        if (op & 0x80) s[1] = 4, s[3] = in->Next();
        Frame(&out, kH2Settings, 0, 0, s, 6);
        break;
      }
      case 5:
        Put32(b, 1 + in->Next() * 1024u);
        Frame(&out, kH2WindowUpdate, 0, (op & 0x80) ? 0 : id, b, 4);
        break;
      case 6: {
        u32 length = in->Next() % 16;
        for (u32 i = 0; i < length; ++i) out.push_back(in->Next());
        break;
      }
      default:
        Frame(&out, kH2Settings, 0, 0, nullptr, 0);
        break;
    }
  }
  HpackTableFree(&encoder);
  return out;
}

struct Sink {
  NHttpSource base;
  const u8* data;
  size_t length;
  size_t pos;
  size_t piece;
};

i32 SinkRead(NHttpSource* s, void* buffer, i32 capacity, u32) {
  Sink* k = reinterpret_cast<Sink*>(s);
  size_t left = k->length - k->pos;
  if (left == 0) return 0;
  size_t n = left < k->piece ? left : k->piece;
  if (n > static_cast<size_t>(capacity)) n = static_cast<size_t>(capacity);
  memcpy(buffer, k->data + k->pos, n);
  k->pos += n;
  return static_cast<i32>(n);
}

bool SinkWrite(NHttpSource*, const void*, i32) { return true; }

bool SinkHasInput(NHttpSource* s) {
  Sink* k = reinterpret_cast<Sink*>(s);
  return k->pos < k->length;
}

bool StopSometimes(const u8*, i32 n, void*) { return n % 3 != 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Input in = {data + 2, size - 2};
  std::vector<u8> bytes = Script(&in);
  static const NHttpSourceOps ops = {SinkRead, SinkWrite, SinkHasInput};
  Sink sink = {{&ops}, bytes.data(), bytes.size(), 0, static_cast<size_t>(1 + data[0] % 64) * 16};
  NHttpClient c;
  HttpClientInit(&c, nullptr);
  c.cookies = 1;
  c.altSvcOn = data[1] & 1;
  c.maxBody = (data[1] & 2) ? 100 : 0;
  if (data[1] & 4) c.onData = StopSometimes;
  NHttp2Session s;
  H2SessionInit(&s);
  H2StartClient(&s);
  static const u8 kBody[70000] = {};
  NHttpStream st[3];
  NHttpResponse r[3];
  NHttpStream* list[3];
  i32 count = 1 + (data[1] >> 3) % 3;
  for (i32 i = 0; i < 3; ++i) {
    HttpStreamInit(&st[i]);
    HttpResponseInit(&r[i]);
    StringAssignCStr(&st[i].host, "h.test");
    st[i].port = 443;
    st[i].response = &r[i];
    list[i] = &st[i];
  }
  StringAssignCStr(&st[0].method, (data[1] & 0x40) ? "HEAD" : "GET");
  st[1].body = kBody;
  st[1].bodyLength = sizeof kBody;
  bool ok = Http2Run(&c, &sink.base, &s, list, count, 1000);
  bool all = true;
  for (i32 i = 0; i < count; ++i) {
    Check(st[i].done);
    Check(!st[i].success || st[i].status >= 0);
    Check(st[i].success || st[i].error != 0);
    all = all && st[i].success;
  }
  Check(ok == all);
  Check(ok || c.lastError != 0);
  // Whatever the script holds after the answers is what an idle session would find before its next
  // request: taken in, and anything that names a stream not yet opened ends the session.
  Http2DrainIdle(&c, &sink.base, &s, 1000);
  Check(sink.pos == sink.length || s.stopped);
  for (i32 i = 0; i < 3; ++i) {
    HttpStreamDestroy(&st[i]);
    HttpResponseDestroy(&r[i]);
  }
  H2SessionDestroy(&s);
  HttpClientDestroy(&c);
  return 0;
}
