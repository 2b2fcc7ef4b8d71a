#include "NetConnections.h"

#include <string.h>

#include "ReplyText.h"

namespace {

const u32 kNoError = 0;
const u32 kInsufficientBuffer = 122;
const u32 kMaxTableBytes = 0x3FFFFF;
const i32 kFetchTries = 8;
// Connections come and go between the size query and the read (a busy machine opens and closes many a
// second), so each read leaves the table room to grow by half, and by 64 rows of the largest kind.
const u32 kRoomBytes = 64 * 24;
const i32 kMaxTcpItems = 260;
const i32 kMaxItems = 340;

u32 ReadU32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// The rows a table holds within the bytes returned: the count it claims, cut to what fits.
u32 RowsWithin(const NByteArray* table, u32 rowSize) {
  u32 size = BytesSize(table);
  if (size < 4) return 0;
  u32 claimed = ReadU32(BytesData(table));
  u32 fit = (size - 4) / rowSize;
  return claimed < fit ? claimed : fit;
}

void AppendAddress(NString* out, const u8* p) {
  StringAppendCStr(out, "\"");
  for (i32 i = 0; i < 4; ++i) {
    NString n = IntToText(p[i]);
    if (i) StringAppendChar(out, '.');
    StringAppend(out, &n);
    StringRelease(&n);
  }
  StringAppendCStr(out, "\"");
}

// The port as the system stores it: the 16-bit network-order value in the low bytes of a DWORD.
u32 PortOf(const u8* p) { return u32(p[0]) << 8 | p[1]; }

void AppendNumber(NString* out, const char* key, u64 value) {
  StringAppendCStr(out, key);
  NString n = U64ToText(value);
  StringAppend(out, &n);
  StringRelease(&n);
}

void AppendItem(NString* out, bool first, const char* proto, const char* state, const u8* local, u32 localPort,
                const u8* remote, u32 remotePort, u32 pid, NNetNameFn names, void* user) {
  StringAppendCStr(out, first ? "{\"proto\":\"" : ",{\"proto\":\"");
  StringAppendCStr(out, proto);
  StringAppendCStr(out, "\",\"state\":\"");
  StringAppendCStr(out, state);
  StringAppendCStr(out, "\",\"localAddr\":");
  AppendAddress(out, local);
  AppendNumber(out, ",\"localPort\":", localPort);
  StringAppendCStr(out, ",\"remoteAddr\":");
  if (remote) AppendAddress(out, remote);
  else StringAppendCStr(out, "\"*\"");
  AppendNumber(out, ",\"remotePort\":", remotePort);
  AppendNumber(out, ",\"pid\":", pid);
  NString name = StringNull();
  NString path = StringNull();
  if (names) names(user, pid, &name, &path);
  NString escapedName = EscapeJsonText(StringData(&name));
  NString escapedPath = EscapeJsonText(StringData(&path));
  StringAppendCStr(out, ",\"name\":\"");
  StringAppend(out, &escapedName);
  StringAppendCStr(out, "\",\"path\":\"");
  StringAppend(out, &escapedPath);
  StringAppendCStr(out, "\",\"canKill\":false}");
  StringRelease(&escapedName);
  StringRelease(&escapedPath);
  StringRelease(&name);
  StringRelease(&path);
}

}  // namespace

bool FetchNetTable(NNetTableFn fn, void* user, NByteArray* out) {
  BytesRelease(out);
  if (!fn) return false;
  u32 size = 0;
  u32 rc = fn(user, nullptr, &size);
  for (i32 attempt = 0; attempt < kFetchTries; ++attempt) {
    if ((rc != kNoError && rc != kInsufficientBuffer) || size == 0 || size > kMaxTableBytes) break;
    u64 roomy = u64(size) + size / 2 + kRoomBytes;
    u32 ask = roomy < kMaxTableBytes ? static_cast<u32>(roomy) : kMaxTableBytes;
    NByteArray table = BytesZeroed(ask);
    if (BytesSize(&table) != ask) break;
    u32 got = ask;
    rc = fn(user, BytesChars(&table), &got);
    if (rc == kNoError) {
      // Only what the call says it wrote counts.
      if (got < ask) BytesTruncate(&table, got);
      *out = table;
      return true;
    }
    BytesRelease(&table);
    if (rc != kInsufficientBuffer) break;
    size = got;  // the table grew since the size was asked: ask again with the new size
  }
  BytesRelease(out);
  return false;
}

NString NetConnectionsJson(const NByteArray* tcp, const NByteArray* udp, NNetNameFn names, void* user) {
  NString items = StringNull();
  i32 count = 0;
  u64 listen = 0, established = 0, udpCount = 0;
  u32 tcpRows = RowsWithin(tcp, 24);
  for (u32 i = 0; i < tcpRows && count < kMaxTcpItems; ++i) {
    const u8* row = BytesData(tcp) + 4 + i * 24;
    u32 state = ReadU32(row);
    const char* text = state == 2 ? "LISTEN" : state == 5 ? "ESTABLISHED" : state == 8 ? "CLOSE_WAIT" : nullptr;
    if (!text) continue;
    bool listening = state == 2;  // no peer: "*" and 0 whatever the row holds
    AppendItem(&items, count == 0, "TCP", text, row + 4, PortOf(row + 8), listening ? nullptr : row + 12,
               listening ? 0 : PortOf(row + 16), ReadU32(row + 20), names, user);
    listen += listening ? 1 : 0;
    established += state == 5 ? 1 : 0;
    ++count;
  }
  u32 udpRows = RowsWithin(udp, 12);
  for (u32 i = 0; i < udpRows && count < kMaxItems; ++i) {
    const u8* row = BytesData(udp) + 4 + i * 12;
    u32 port = PortOf(row + 4);
    if (port == 0) continue;
    AppendItem(&items, count == 0, "UDP", "UDP", row, port, nullptr, 0, ReadU32(row + 8), names, user);
    ++udpCount;
    ++count;
  }
  NString out = StringFromCStr("{\"supported\":true");
  AppendNumber(&out, ",\"count\":", static_cast<u64>(count));
  AppendNumber(&out, ",\"listenCount\":", listen);
  AppendNumber(&out, ",\"estabCount\":", established);
  AppendNumber(&out, ",\"udpCount\":", udpCount);
  StringAppendCStr(&out, ",\"items\":[");
  StringAppend(&out, &items);
  StringAppendCStr(&out, "]}");
  StringRelease(&items);
  return out;
}
