// The header list of a request stream: pseudo-header fields, the client's own fields, then the lines of
// the extra header block that HTTP/2 allows.
#include <stdio.h>
#include <string.h>

#include "NHttp2Exchange.h"
#include "NHttp2Session.h"
#include "NHttpPolicy.h"
#include "NHttpStream.h"

namespace {

// A request with all nine of the client's own fields leaves room for 15 extra lines rather than
// 16.
constexpr u32 kMaxFields = 24;
constexpr u32 kMaxExtraFields = 16;
constexpr i32 kMaxNameLength = 63;

struct FieldList {
  NHpackField fields[kMaxFields];
  u32 count;
};

void Add(FieldList* l, const char* name, i32 nameLength, const char* value, i32 valueLength, bool neverIndex) {
  if (l->count >= kMaxFields) return;
  NHpackField& f = l->fields[l->count++];
  f.name = StringFromData(name, nameLength);
  f.value = StringFromData(value, valueLength);
  f.neverIndexed = neverIndex ? 1 : 0;
}

void AddText(FieldList* l, const char* name, const char* value, bool neverIndex = false) {
  Add(l, name, static_cast<i32>(strlen(name)), value, static_cast<i32>(strlen(value)), neverIndex);
}

// Compares exactly, so name must already be in lower case, as AddExtraLine makes it; it has no
// terminating zero, hence the length.
bool NameIs(const char* name, i32 length, const char* lower) {
  return static_cast<i32>(strlen(lower)) == length && memcmp(name, lower, static_cast<size_t>(length)) == 0;
}

// Fields that name a property of one HTTP/1.1 connection; HTTP/2 forbids them.
bool ConnectionSpecific(const char* name, i32 length) {
  static const char* const kDropped[] = {"connection", "host", "keep-alive", "transfer-encoding", "upgrade",
                                         "proxy-connection"};
  for (const char* d : kDropped)
    if (NameIs(name, length, d)) return true;
  return false;
}

// The answer becomes neverIndexed, which keeps the value out of the encoder's table.
bool Secret(const char* name, i32 length) {
  return NameIs(name, length, "authorization") || NameIs(name, length, "proxy-authorization") ||
         NameIs(name, length, "cookie");
}

// One line of the extra header block (without its "\n"); false when it is skipped.
bool AddExtraLine(FieldList* l, const char* line, i32 length) {
  const char* colon = static_cast<const char*>(memchr(line, ':', static_cast<size_t>(length)));
  if (!colon) return false;
  i32 nameLength = static_cast<i32>(colon - line);
  // A line that starts with a colon has an empty name, so ":path: /x" is skipped and extra lines
  // cannot add a second pseudo-header field.
  if (nameLength == 0 || nameLength > kMaxNameLength) return false;
  char name[kMaxNameLength + 1];
  // HTTP/2 wants field names in lower case: X-Id becomes x-id.
  for (i32 i = 0; i < nameLength; ++i) name[i] = (line[i] >= 'A' && line[i] <= 'Z') ? char(line[i] + 32) : line[i];
  if (ConnectionSpecific(name, nameLength)) return false;
  const char* value = colon + 1;
  const char* end = line + length;
  while (value < end && (*value == ' ' || *value == '\t')) ++value;
  while (end > value && end[-1] == '\r') --end;
  Add(l, name, nameLength, value, static_cast<i32>(end - value), Secret(name, nameLength));
  return true;
}

void AddExtraBlock(FieldList* l, const NString* block) {
  const char* p = StringData(block);
  const char* end = p + StringLength(block);
  u32 taken = 0;
  while (p < end && taken < kMaxExtraFields && l->count < kMaxFields) {
    // The last line may lack its line feed; it then runs to the end of the block.
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* lineEnd = nl ? nl : end;
    // Accepted lines alone count toward the 16; a line without a colon or with a dropped name
    // costs nothing.
    if (AddExtraLine(l, p, static_cast<i32>(lineEnd - p))) ++taken;
    p = nl ? nl + 1 : end;
  }
}

void Authority(const NHttpStream* st, char* out, size_t room) {
  const char* host = StringData(&st->host);
  // A colon in the host means an IPv6 literal, which needs brackets: ::1 with port 8443 gives
  // [::1]:8443. Port 443 is the https default and is left out.
  bool bracket = strchr(host, ':') != nullptr;
  if (st->port == 443)
    snprintf(out, room, "%s%s%s", bracket ? "[" : "", host, bracket ? "]" : "");
  else
    snprintf(out, room, "%s%s%s:%u", bracket ? "[" : "", host, bracket ? "]" : "", st->port);
}

}  // namespace

u32 BuildHttp2Headers(NHttp2Session* s, NHttpStream* st) {
  FieldList l;
  l.count = 0;
  char authority[300];
  Authority(st, authority, sizeof authority);
  // Pseudo-header fields must precede the regular ones in HTTP/2, so these four stay first.
  AddText(&l, ":method", StringIsEmpty(&st->method) ? "GET" : StringData(&st->method));
  AddText(&l, ":scheme", "https");
  AddText(&l, ":authority", authority);
  AddText(&l, ":path", StringIsEmpty(&st->path) ? "/" : StringData(&st->path));
  AddText(&l, "user-agent", StringData(&st->userAgent));
  // The default is added only when the extra block has no accept line, so the field is not sent
  // twice.
  if (!HasHeaderLine(&st->extraHeaders, "accept:")) AddText(&l, "accept", "*/*");
  bool hasBody = st->body && st->bodyLength > 0;
  if (hasBody) {
    char length[16];
    snprintf(length, sizeof length, "%d", st->bodyLength);
    AddText(&l, "content-type", StringIsEmpty(&st->contentType) ? "application/octet-stream"
                                                                 : StringData(&st->contentType));
    AddText(&l, "content-length", length);
  }
  if (!StringIsEmpty(&st->cookie)) AddText(&l, "cookie", StringData(&st->cookie), true);
  AddExtraBlock(&l, &st->extraHeaders);
  // Without a body the HEADERS frame ends the stream, which is why OpenAndQueue marks such a
  // request sent at once. An id of 0 means no stream was opened; OpenAndQueue then builds the list
  // again on a later pass.
  u32 id = H2OpenStream(s, l.fields, l.count, !hasBody);
  // The values can hold cookies and credentials, and H2OpenStream is done with them by now, so
  // they are wiped before release.
  for (u32 i = 0; i < l.count; ++i) StringSecureClear(&l.fields[i].value);
  HpackFieldsRelease(l.fields, l.count);
  return id;
}
