#include "NHttpDecode.h"

#include <string.h>

#include "NBrotliDecoder.h"
#include "NClasses/NGunzip.h"
#include "NClasses/NInflate.h"
#include "NClasses/NZlibInflate.h"
#include "NHttpClient.h"
#include "NHttpHeaders.h"
#include "NZstdDecoder.h"

namespace {

constexpr i32 kMaxEntries = 16;

struct Entry {
  const char* p;
  i32 n;
};

// The entries of the list, or -1 when there are more than can be undone (the body is then left alone).
i32 SplitEntries(const char* text, Entry* out) {
  i32 count = 0;
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* start = p;
    while (*p && *p != ',') ++p;
    const char* end = p;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    if (end == start) continue;
    if (count == kMaxEntries) return -1;
    out[count++] = {start, static_cast<i32>(end - start)};
  }
  return count;
}

NByteArray Deflate(NByteArray in, i64 cap) {
  NByteArray keep = BytesCopy(&in);
  NByteArray out = ZlibInflateBuffer(in, cap);
  if (BytesSize(&out) == 0 && BytesSize(&keep) > 0) out = InflateRawBuffer(keep, cap);
  else BytesRelease(&keep);
  return out;
}

// One decoder step; the *Buffer decoders release the array they are given.
bool Undo(const Entry& e, NByteArray* current, i64 cap) {
  NByteArray in = BytesCopy(current);
  NByteArray out;
  if (TokenEqualsNoCase(e.p, e.n, "identity")) {
    BytesRelease(&in);
    return true;
  } else if (TokenEqualsNoCase(e.p, e.n, "gzip") || TokenEqualsNoCase(e.p, e.n, "x-gzip")) {
    out = GunzipBuffer(in, cap);
  } else if (TokenEqualsNoCase(e.p, e.n, "deflate")) {
    out = Deflate(in, cap);
  } else if (TokenEqualsNoCase(e.p, e.n, "br")) {
    out = BrotliDecodeBuffer(in, cap);
  } else if (TokenEqualsNoCase(e.p, e.n, "zstd")) {
    out = ZstdDecodeBuffer(in, cap);
  } else {
    BytesRelease(&in);
    return false;
  }
  if (BytesSize(&out) == 0 && BytesSize(current) > 0) {
    BytesRelease(&out);
    return false;
  }
  BytesRelease(current);
  *current = out;
  return true;
}

}  // namespace

NByteArray DecodeContentEncoding(const char* encoding, const NByteArray* body, i64 cap, bool* decoded) {
  if (decoded) *decoded = false;
  NByteArray current = BytesCopy(body);
  if (!encoding || !*encoding) return current;
  if (cap <= 0) cap = kHttpDecodedCap;
  Entry entries[kMaxEntries];
  i32 count = SplitEntries(encoding, entries);
  if (count < 0) return current;
  for (i32 i = count - 1; i >= 0; --i)
    if (!Undo(entries[i], &current, cap)) return current;
  if (decoded) *decoded = count > 0;
  return current;
}

void DecodeResponseBody(NHttpClient* client, NHttpResponse* r) {
  if (!client->contentDecoding || StringIsEmpty(&r->contentEncoding) || BytesSize(&r->body) == 0) return;
  // A list cut short cannot say how the body was encoded.
  if (r->encodingCut) return;
  bool decoded = false;
  NByteArray out = DecodeContentEncoding(StringData(&r->contentEncoding), &r->body, client->maxBody, &decoded);
  if (!decoded) {
    // A body that could not be decoded is kept as received, so it still matches its label.
    BytesRelease(&out);
    return;
  }
  BytesRelease(&r->body);
  r->body = out;
  StringRelease(&r->contentEncoding);
}
