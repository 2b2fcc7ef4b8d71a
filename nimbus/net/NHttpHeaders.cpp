/*
 * Parses HTTP/1.x response heads from raw bytes that need no terminating zero.
 * ParseResponseHeaders splits the block into lines and hands values to the smaller parsers, which
 * check lengths before reading and report bad input instead of guessing. Its results land in the
 * response, where ShouldCloseConnection later reads the version and connection flags. Text fields
 * are cut to fixed maximums, and the cut is recorded where acting on a shortened value would be
 * wrong.
 */
#include "NHttpHeaders.h"

#include <string.h>

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// -1 marks a byte that is no hex digit, which is how ParseChunkSize finds the end of the number.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Compares exactly n bytes and knows no lengths, so callers must first make sure both sides hold
// that many.
bool EqualsNoCase(const char* a, const char* b, i32 n) {
  for (i32 i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The field is released before value is read, so value must not point into the field's own text.
void SetCut(NString* field, const char* value, i32 length, i32 max) {
  StringRelease(field);
  *field = StringFromData(value, length > max ? max : length);
}

// A list header sent on several lines is one list (the lines joined by commas), cut like a single value.
void AppendListLine(NString* field, bool first, const char* value, i32 length, i32 max, u8* cut) {
  if (first) {
    SetCut(field, value, length, max);
    *cut = length > max ? 1 : 0;
    return;
  }
  // Joined in a separate string because SetCut releases the field first. With a maximum of 1023, a
  // list of 1020 bytes followed by a line "br" makes 1024 and is marked cut. Later lines never
  // clear the mark.
  NString joined = StringCopy(field);
  StringAppendCStr(&joined, ", ");
  StringAppendData(&joined, value, length);
  if (StringLength(&joined) > max) *cut = 1;
  SetCut(field, StringData(&joined), StringLength(&joined), max);
  StringRelease(&joined);
}

// Input made only of blanks ends with both pointers equal, which callers take as empty.
void TrimBlanks(const char** p, const char** end) {
  while (*p < *end && IsBlank(**p)) ++*p;
  while (*end > *p && IsBlank((*end)[-1])) --*end;
}

// One Transfer-Encoding line of the list. The client asks for no transfer coding, so only a single
// chunked, last, is one it can undo; any other would be passed off as the body. False for those.
bool AddTransferCodings(const char* v, i32 length, bool* chunked) {
  const char* end = v + length;
  while (v < end) {
    const char* comma = static_cast<const char*>(memchr(v, ',', static_cast<size_t>(end - v)));
    const char* itemEnd = comma ? comma : end;
    const char* p = v;
    const char* e = itemEnd;
    TrimBlanks(&p, &e);
    if (p < e) {
      // The flag carries over from earlier lines, so any coding after chunked is refused, even a
      // second chunked. Empty items between commas are skipped.
      if (*chunked || !TokenEqualsNoCase(p, static_cast<i32>(e - p), "chunked")) return false;
      *chunked = true;
    }
    v = comma ? comma + 1 : end;
  }
  return true;
}

}  // namespace

// The lengths must match exactly, unlike HeaderNameIs, which accepts a longer text that starts
// with the name.
bool TokenEqualsNoCase(const void* bytes, i32 length, const char* word) {
  i32 n = static_cast<i32>(strlen(word));
  return length == n && EqualsNoCase(static_cast<const char*>(bytes), word, n);
}

// The offset is that of the last header line's own CR LF, so the body starts four bytes further
// on: "A: b" followed by the blank line gives 4.
i32 FindHeaderEnd(const void* bytes, i32 length) {
  const char* b = static_cast<const char*>(bytes);
  for (i32 i = 0; i + 3 < length; ++i)
    if (b[i] == '\r' && b[i + 1] == '\n' && b[i + 2] == '\r' && b[i + 3] == '\n') return i;
  return -1;
}

i32 ParseStatusCode(const void* line, i32 length) {
  const char* b = static_cast<const char*>(line);
  // Anything but an HTTP/1.x status line is no status line: its code would be a guess.
  if (length < 12 || memcmp(b, "HTTP/1.", 7) != 0 || !IsDigit(b[7]) || b[8] != ' ') return -1;
  for (i32 k = 9; k < 12; ++k)
    if (!IsDigit(b[k])) return -1;
  // "HTTP/1.1 204" with no reason text passes, while "HTTP/1.1 2040" stops here instead of being
  // read as 204.
  if (length > 12 && b[12] != ' ') return -1;
  i32 code = (b[9] - '0') * 100 + (b[10] - '0') * 10 + (b[11] - '0');
  return code >= 100 && code <= 599 ? code : -1;
}

// Keeps what follows the slash, at most 8 characters: "HTTP/1.0 200 OK" gives "1.0", the form
// ShouldCloseConnection compares with. A line that does not match leaves the old value in place.
void ParseHttpVersion(NHttpResponse* r, const void* line, i32 length) {
  const char* b = static_cast<const char*>(line);
  if (length < 6 || memcmp(b, "HTTP/", 5) != 0) return;
  i32 n = 0;
  while (5 + n < length && n < 8 && b[5 + n] != ' ' && b[5 + n] != '\r' && b[5 + n] != '\n') ++n;
  StringRelease(&r->httpVersion);
  r->httpVersion = StringFromData(b + 5, n);
}

bool ParseChunkSize(const void* line, i32 length, i64* size) {
  const char* b = static_cast<const char*>(line);
  i32 i = 0;
  i64 v = 0;
  while (i < length && HexValue(b[i]) >= 0) {
    // "1A;x" gives 1, then 1 * 16 + 10 = 26, and the semicolon ends the number. On failure *size
    // is not written.
    v = v * 16 + HexValue(b[i]);
    if (v > 2147483645) return false;  // checked at every digit: no overflow on long runs
    ++i;
  }
  if (i == 0) return false;
  while (i < length && IsBlank(b[i])) ++i;
  if (i < length && b[i] != ';') return false;
  *size = v;
  return true;
}

bool ParseContentLengthValue(const void* value, i32 length, i64* out) {
  const char* p = static_cast<const char*>(value);
  const char* end = p + length;
  TrimBlanks(&p, &end);
  if (p == end) return false;
  i64 v = 0;
  for (; p < end; ++p) {
    if (!IsDigit(*p)) return false;
    i64 d = *p - '0';
    // Tests before multiplying, so v cannot overflow. With v at 922337203685477580 a next digit 7
    // still fits and gives INT64_MAX, while 8 lowers the limit to 922337203685477579 and is
    // refused.
    if (v > (INT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

// Walks the directives between semicolons. Unknown ones are skipped, but a malformed known one
// voids the whole value, includeSubDomains with it. An age of 0 is valid and distinct from -1.
void ParseStsValue(const void* value, i32 length, i64* maxAge, u8* include) {
  const char* p = static_cast<const char*>(value);
  const char* end = p + length;
  i64 age = -1;
  bool sawAge = false, inc = false;
  while (p <= end) {
    const char* semi = p;
    while (semi < end && *semi != ';') ++semi;
    const char* d = p;
    const char* dEnd = semi;
    TrimBlanks(&d, &dEnd);
    const char* eq = d;
    while (eq < dEnd && *eq != '=') ++eq;
    const char* name = d;
    const char* nameEnd = eq;
    TrimBlanks(&name, &nameEnd);
    bool hasValue = eq < dEnd;
    if (TokenEqualsNoCase(name, static_cast<i32>(nameEnd - name), "max-age")) {
      const char* v = hasValue ? eq + 1 : dEnd;
      const char* vEnd = dEnd;
      while (v < vEnd && IsBlank(*v)) ++v;
      // Removes one pair of quotes, so "600" in quotes reads as 600; an empty pair leaves nothing
      // and is invalid.
      if (vEnd - v >= 2 && *v == '"' && vEnd[-1] == '"') ++v, --vEnd;
      if (sawAge || !hasValue || v == vEnd) goto invalid;
      i64 n = 0;
      for (const char* c = v; c < vEnd; ++c) {
        if (!IsDigit(*c)) goto invalid;
        // A huge age sticks at INT64_MAX instead of wrapping; once there, further digits keep it
        // there.
        n = (n > (INT64_MAX - 9) / 10) ? INT64_MAX : n * 10 + (*c - '0');
      }
      age = n;
      sawAge = true;
    } else if (TokenEqualsNoCase(name, static_cast<i32>(nameEnd - name), "includesubdomains")) {
      if (hasValue) goto invalid;
      inc = true;
    }
    if (semi == end) break;
    p = semi + 1;
  }
  *maxAge = sawAge ? age : -1;
  *include = sawAge && inc ? 1 : 0;
  return;
invalid:
  *maxAge = -1;
  *include = 0;
}

// Only a prefix test: the name has to include its colon if longer header names are not to match.
bool HeaderNameIs(const void* bytes, i32 length, const char* name) {
  i32 n = static_cast<i32>(strlen(name));
  return length >= n && EqualsNoCase(static_cast<const char*>(bytes), name, n);
}

bool HeaderListHas(const void* value, i32 length, const char* token) {
  const char* b = static_cast<const char*>(value);
  i32 n = static_cast<i32>(strlen(token));
  for (i32 i = 0; i + n <= length; ++i) {
    // A match must start at the beginning or after a blank or comma, and end the same way below,
    // so "keep-alive" is not found inside "keep-alive-x".
    if (i > 0 && b[i - 1] != '\t' && b[i - 1] != ' ' && b[i - 1] != ',') continue;
    if (!EqualsNoCase(b + i, token, n)) continue;
    char after = i + n < length ? b[i + n] : 0;
    if (after == 0 || after == '\t' || after == '\r' || after == ' ' || after == ',') return true;
  }
  return false;
}

void ParseResponseHeaders(const void* block, i32 length, NHttpResponse* r, u8* badLength, u8* conflict) {
  const char* b = static_cast<const char*>(block);
  bool bad = false, sawLength = false, sawChunked = false, sawEncoding = false;
  i32 pos = 0;
  while (pos < length) {
    // Only CR LF ends a line; a lone CR or LF stays part of it. The last line may end with the
    // block instead.
    i32 end = pos;
    while (end < length && !(b[end] == '\r' && end + 1 < length && b[end + 1] == '\n')) ++end;
    const char* line = b + pos;
    i32 n = end - pos;
    pos = end + 2;
    if (n == 0) continue;
    const char* colon = static_cast<const char*>(memchr(line, ':', n));
    if (!colon) continue;
    // The length includes the colon, so names below are compared whole, and one with a blank
    // before its colon matches nothing.
    i32 nameLen = static_cast<i32>(colon - line) + 1;
    const char* v = colon + 1;
    while (v < line + n && IsBlank(*v)) ++v;
    i32 vl = static_cast<i32>(line + n - v);
    auto is = [&](const char* name) { return TokenEqualsNoCase(line, nameLen, name); };
    if (is("content-type:")) {
      SetCut(&r->contentType, v, vl, 127);
    } else if (is("content-length:")) {
      // Once the framing is bad, a later valid length cannot repair it.
      if (bad) continue;
      i64 value = 0;
      // The same length given twice is accepted; 5 followed by 6 is a conflict, and the length
      // goes back to unknown.
      if (!ParseContentLengthValue(v, vl, &value) || (sawLength && value != r->contentLength)) {
        bad = true;
        r->contentLength = -1;
      } else {
        r->contentLength = value;
        sawLength = true;
      }
    } else if (is("location:")) {
      SetCut(&r->location, v, vl, kHttpLocationMax);
      r->locationCut = vl > kHttpLocationMax ? 1 : 0;
    } else if (is("etag:")) {
      SetCut(&r->etag, v, vl, 127);
    } else if (is("content-encoding:")) {
      AppendListLine(&r->contentEncoding, !sawEncoding, v, vl, kHttpEncodingMax, &r->encodingCut);
      sawEncoding = true;
    } else if (is("server:")) {
      SetCut(&r->server, v, vl, 63);
    } else if (is("last-modified:")) {
      SetCut(&r->lastModified, v, vl, 63);
    } else if (is("content-range:")) {
      SetCut(&r->contentRange, v, vl, 127);
    } else if (is("set-cookie:")) {
      // Cookie text is wiped before its memory is released. Each Set-Cookie line replaces the one
      // before, so this field ends up with the last.
      StringSecureClear(&r->setCookie);
      SetCut(&r->setCookie, v, vl, 511);
    } else if (is("connection:")) {
      if (vl >= 5 && EqualsNoCase(v, "close", 5)) r->connectionClose = 1;
      else if (HeaderListHas(v, vl, "keep-alive")) r->connectionKeepAlive = 1;
    } else if (is("transfer-encoding:")) {
      if (!AddTransferCodings(v, vl, &sawChunked)) bad = true;
      r->chunked = sawChunked ? 1 : 0;
    } else if (is("strict-transport-security:")) {
      ParseStsValue(v, vl, &r->hstsMaxAge, &r->hstsIncludeSubdomains);
    }
  }
  if (badLength) *badLength = bad ? 1 : 0;
  // A malformed length next to chunked counts as a conflict too, although no usable length was
  // seen.
  if (conflict) *conflict = (sawChunked && (sawLength || bad)) ? 1 : 0;
}

// Returns the first matching line's value. The name is given without a colon, and out loses its
// old value even when nothing matches.
void FindHeaderValue(const NHttpResponse* r, NString* out, const char* name) {
  StringRelease(out);
  const char* b = StringData(&r->rawHeaders);
  i32 length = StringLength(&r->rawHeaders);
  i32 nameLen = static_cast<i32>(strlen(name));
  i32 pos = 0;
  while (pos < length) {
    i32 end = pos;
    while (end < length && !(b[end] == '\r' && end + 1 < length && b[end + 1] == '\n')) ++end;
    // The length test comes first, so the byte at nameLen lies within the line before it is
    // compared with the colon.
    if (end - pos > nameLen && b[pos + nameLen] == ':' && EqualsNoCase(b + pos, name, nameLen)) {
      const char* v = b + pos + nameLen + 1;
      while (v < b + end && IsBlank(*v)) ++v;
      *out = StringFromData(v, static_cast<i32>(b + end - v));
      return;
    }
    pos = end + 2;
  }
}

bool ShouldCloseConnection(const NHttpResponse* r) {
  if (r->connectionClose) return true;
  // HTTP/1.0 closes unless the server offered keep-alive; other versions stay open unless it said
  // close.
  return StringCompareCStr(&r->httpVersion, "1.0") == 0 && !r->connectionKeepAlive;
}
