/*
 * Takes URLs apart, puts them together and recognises IP address literals. ResolveUrlReference
 * splits both texts with SplitUrl, picks each component from the reference or the base, cleans the
 * chosen path with RemoveDotSegments and joins the result with ComposeUrl. The has flags travel
 * along so that an empty query or fragment stays distinct from an absent one. The address
 * functions share ParseQuad, which also reads the dotted tail of an IPv6 literal. Parts must be
 * initialised before they are split into, and returned strings and arrays belong to the caller.
 */
#include "NUrl.h"

#include <string.h>

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSchemeChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; }
// The terminating zero gives -1 too, so a loop that runs while the value is 0 or more stops at the
// end of the text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

i32 SchemeEnd(const char* t, i32 n) {
  if (n < 2 || !IsAlpha(t[0])) return -1;
  for (i32 i = 1; i < n; ++i) {
    if (t[i] == ':') return i;
    if (!IsSchemeChar(t[i])) return -1;
  }
  return -1;
}

bool StartsWith(const char* p, const char* end, const char* s) {
  size_t n = strlen(s);
  // The length test comes first so that memcmp stays inside the range.
  return static_cast<size_t>(end - p) >= n && memcmp(p, s, n) == 0;
}
bool Equals(const char* p, const char* end, const char* s) {
  return static_cast<size_t>(end - p) == strlen(s) && memcmp(p, s, strlen(s)) == 0;
}

void TruncateTo(NString* s, i32 n) {
  if (n >= StringLength(s)) return;
  NString left = StringLeft(s, n);
  // The swap leaves the old, longer text in left, which is then released.
  StringSwap(s, &left);
  StringRelease(&left);
}

// Cuts the output back to just before its last "/".
void PopSegment(NString* out) {
  // "/a/b" becomes "/a". Without a slash the output becomes empty, so surplus ".." segments cannot
  // climb above the root.
  i32 slash = StringFindLastChar(out, '/');
  TruncateTo(out, slash < 0 ? 0 : slash);
}

}  // namespace

void UrlPartsInit(NUrlParts* p) {
  StringInit(&p->scheme);
  StringInit(&p->authority);
  StringInit(&p->path);
  StringInit(&p->query);
  StringInit(&p->fragment);
  p->hasAuthority = p->hasQuery = p->hasFragment = 0;
}

void UrlPartsRelease(NUrlParts* p) {
  StringRelease(&p->scheme);
  StringRelease(&p->authority);
  StringRelease(&p->path);
  StringRelease(&p->query);
  StringRelease(&p->fragment);
  p->hasAuthority = p->hasQuery = p->hasFragment = 0;
}

bool SplitUrl(const char* text, NUrlParts* parts) {
  if (!text || !parts) return false;
  UrlPartsRelease(parts);
  i32 n = static_cast<i32>(strlen(text));
  i32 pos = 0;
  i32 colon = SchemeEnd(text, n);
  if (colon > 0) {
    parts->scheme = StringFromData(text, colon);
    pos = colon + 1;
  }
  if (pos + 1 < n && text[pos] == '/' && text[pos + 1] == '/') {
    i32 start = pos + 2, end = start;
    while (end < n && text[end] != '/' && text[end] != '?' && text[end] != '#') ++end;
    parts->authority = StringFromData(text + start, end - start);
    parts->hasAuthority = 1;
    pos = end;
  }
  i32 end = pos;
  while (end < n && text[end] != '?' && text[end] != '#') ++end;
  parts->path = StringFromData(text + pos, end - pos);
  pos = end;
  // Only the first "?" starts the query, so "a?b?c" has the query "b?c". A "?" after "#" belongs
  // to the fragment, because the path scan has already stopped at the "#".
  if (pos < n && text[pos] == '?') {
    i32 q = pos + 1;
    end = q;
    while (end < n && text[end] != '#') ++end;
    parts->query = StringFromData(text + q, end - q);
    parts->hasQuery = 1;
    pos = end;
  }
  if (pos < n && text[pos] == '#') {
    parts->fragment = StringFromData(text + pos + 1, n - pos - 1);
    parts->hasFragment = 1;
  }
  return true;
}

// The flags, not the text, decide on the separators, so "a?" comes back as "a?" and not as "a".
NString ComposeUrl(const NUrlParts* p) {
  NString out = StringNull();
  if (!StringIsEmpty(&p->scheme)) {
    StringAppend(&out, &p->scheme);
    StringAppendChar(&out, ':');
  }
  if (p->hasAuthority) {
    StringAppendCStr(&out, "//");
    StringAppend(&out, &p->authority);
  }
  StringAppend(&out, &p->path);
  if (p->hasQuery) {
    StringAppendChar(&out, '?');
    StringAppend(&out, &p->query);
  }
  if (p->hasFragment) {
    StringAppendChar(&out, '#');
    StringAppend(&out, &p->fragment);
  }
  return out;
}

// Moves the path to the output one segment at a time. For "/a/b/../c" the output grows to "/a/b",
// "/../" cuts it to "/a", and the remaining "/c" gives "/a/c".
NString RemoveDotSegments(const char* path) {
  NString out = StringNull();
  if (!path) return out;
  const char* in = path;
  const char* end = path + strlen(path);
  while (in < end) {
    if (StartsWith(in, end, "../")) {
      in += 3;
    } else if (StartsWith(in, end, "./")) {
      in += 2;
    } else if (StartsWith(in, end, "/./")) {
      in += 2;
    } else if (Equals(in, end, "/.")) {
      // A closing "/." or "/.." names a directory, so the result keeps a final slash: "/a/b/.."
      // gives "/a/".
      StringAppendChar(&out, '/');
      break;
    } else if (StartsWith(in, end, "/../")) {
      // Skipping 3 of the 4 characters leaves the last slash to start the next segment.
      PopSegment(&out);
      in += 3;
    } else if (Equals(in, end, "/..")) {
      PopSegment(&out);
      StringAppendChar(&out, '/');
      break;
    } else if (Equals(in, end, ".") || Equals(in, end, "..")) {
      break;
    } else {
      // Takes a leading slash and the text up to the next one, at least one character, so the loop
      // always advances. Names such as "..x" also end up here.
      const char* seg = in;
      if (*seg == '/') ++seg;
      while (seg < end && *seg != '/') ++seg;
      StringAppendData(&out, in, static_cast<i32>(seg - in));
      in = seg;
    }
  }
  return out;
}

namespace {

NString Dots(const NString* path) { return RemoveDotSegments(StringData(path)); }

// Takes over value, which must not share ownership with the old target.
void Assign(NString* target, NString value) {
  StringRelease(target);
  *target = value;
}

// Replaces what follows the base path's last slash: "/a/b" with "c" gives "/a/c". A base with an
// authority but no path gets the slash that must separate the two.
NString MergePaths(const NUrlParts* base, const NString* refPath) {
  NString merged = StringNull();
  if (base->hasAuthority && StringIsEmpty(&base->path)) {
    StringAppendChar(&merged, '/');
  } else {
    i32 slash = StringFindLastChar(&base->path, '/');
    if (slash >= 0) StringAppendData(&merged, StringData(&base->path), slash + 1);
  }
  StringAppend(&merged, refPath);
  NString result = Dots(&merged);
  StringRelease(&merged);
  return result;
}

}  // namespace

NString ResolveUrlReference(const char* base, const char* reference) {
  if (!reference) return StringFromCStr(base);
  if (!base) return StringFromCStr(reference);
  NUrlParts b, r, t;
  UrlPartsInit(&b);
  UrlPartsInit(&r);
  UrlPartsInit(&t);
  SplitUrl(base, &b);
  SplitUrl(reference, &r);
  if (!StringIsEmpty(&r.scheme)) {
    t.scheme = StringCopy(&r.scheme);
    t.authority = StringCopy(&r.authority);
    t.hasAuthority = r.hasAuthority;
    t.path = Dots(&r.path);
    t.query = StringCopy(&r.query);
    t.hasQuery = r.hasQuery;
  } else {
    t.scheme = StringCopy(&b.scheme);
    if (r.hasAuthority) {
      t.authority = StringCopy(&r.authority);
      t.hasAuthority = 1;
      t.path = Dots(&r.path);
      t.query = StringCopy(&r.query);
      t.hasQuery = r.hasQuery;
    } else {
      t.authority = StringCopy(&b.authority);
      t.hasAuthority = b.hasAuthority;
      // An empty reference path keeps the base path as it is, and the base query too unless the
      // reference brings its own, even an empty one.
      if (StringIsEmpty(&r.path)) {
        t.path = StringCopy(&b.path);
        bool fromRef = r.hasQuery != 0;
        t.query = StringCopy(fromRef ? &r.query : &b.query);
        t.hasQuery = fromRef ? 1 : b.hasQuery;
      } else {
        Assign(&t.path, StringCharAt(&r.path, 0) == '/' ? Dots(&r.path) : MergePaths(&b, &r.path));
        t.query = StringCopy(&r.query);
        t.hasQuery = r.hasQuery;
      }
    }
  }
  // The base's fragment is never inherited.
  t.fragment = StringCopy(&r.fragment);
  t.hasFragment = r.hasFragment;
  NString out = ComposeUrl(&t);
  UrlPartsRelease(&b);
  UrlPartsRelease(&r);
  UrlPartsRelease(&t);
  return out;
}

namespace {

// Parses a dotted quad from [p, end); false unless the whole range is one.
bool ParseQuad(const char* p, const char* end, u32* out) {
  u32 value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (p >= end || *p != '.') return false;
      ++p;
    }
    int digits = 0;
    u32 octet = 0;
    while (p < end && IsDigit(*p)) {
      // Three digits at most keep octet below 1000, so it cannot overflow before the range check.
      if (++digits > 3) return false;
      octet = octet * 10 + static_cast<u32>(*p - '0');
      ++p;
    }
    if (digits == 0 || octet > 255) return false;
    value |= octet << (8 * part);
  }
  if (p != end) return false;
  *out = value;
  return true;
}

}  // namespace

u32 ParseIPv4(const char* text) {
  u32 v = 0;
  if (!text || !ParseQuad(text, text + strlen(text), &v)) return 0;
  return v;
}

bool IsIPv4Literal(const char* text) {
  u32 v = 0;
  return text && ParseQuad(text, text + strlen(text), &v);
}

// Groups before "::" go to front and those after it to back; the zeroed array supplies the gap. A
// zone after "%" must not be empty but is not returned.
NByteArray ParseIPv6(const char* text) {
  NByteArray none = BytesEmpty();
  if (!text || !*text) return none;
  u16 front[8], back[8];
  int nFront = 0, nBack = 0;
  bool gap = false;
  const char* p = text;
  u8 v4[4];
  bool haveV4 = false;
  if (*p == ':') {
    if (p[1] != ':') return none;
    gap = true;
    p += 2;
  }
  while (*p && *p != '%') {
    // An IPv4 tail: a "." before the next ":" or "%".
    const char* q = p;
    while (*q && *q != ':' && *q != '%' && *q != '.') ++q;
    // The quad has to run to the end or the "%", since ParseQuad rejects anything left over.
    if (*q == '.') {
      const char* e = p;
      while (*e && *e != '%') ++e;
      if (e - p > 63) return none;
      u32 addr = 0;
      if (!ParseQuad(p, e, &addr)) return none;
      memcpy(v4, &addr, 4);
      haveV4 = true;
      p = e;
      break;
    }
    int digits = 0;
    u32 group = 0;
    while (HexValue(*p) >= 0) {
      if (++digits > 4) return none;
      group = group * 16 + static_cast<u32>(HexValue(*p));
      ++p;
    }
    if (digits == 0) return none;
    if (nFront + nBack >= 8) return none;
    if (gap) back[nBack++] = static_cast<u16>(group);
    else front[nFront++] = static_cast<u16>(group);
    if (*p == ':') {
      if (p[1] == ':') {
        if (gap) return none;
        gap = true;
        p += 2;
      } else {
        ++p;
        if (!*p || *p == '%') return none;  // single trailing ":"
      }
    } else if (*p && *p != '%') {
      return none;
    }
  }
  if (*p == '%') {
    if (!p[1]) return none;
  }
  int groups = nFront + nBack + (haveV4 ? 2 : 0);
  // Without "::" there must be exactly 8 groups, the dotted tail counting as 2; with it at most 7,
  // so the gap stands for at least one.
  if (groups > 8 || (!gap && groups != 8) || (gap && groups >= 8)) return none;
  NByteArray out = BytesZeroed(16);
  if (BytesSize(&out) != 16) return none;
  u8* b = BytesChars(&out);
  for (int i = 0; i < nFront; ++i) {
    b[2 * i] = static_cast<u8>(front[i] >> 8);
    b[2 * i + 1] = static_cast<u8>(front[i]);
  }
  int tailStart = 16 - (haveV4 ? 4 : 0) - 2 * nBack;
  for (int i = 0; i < nBack; ++i) {
    b[tailStart + 2 * i] = static_cast<u8>(back[i] >> 8);
    b[tailStart + 2 * i + 1] = static_cast<u8>(back[i]);
  }
  if (haveV4) memcpy(b + 12, v4, 4);
  return out;
}

bool IsIPv6Literal(const char* text) {
  NByteArray a = ParseIPv6(text);
  bool ok = BytesSize(&a) == 16;
  BytesRelease(&a);
  return ok;
}

bool LooksLikeOtherIpNotation(const char* host, i32 length) {
  if (!host || length <= 0) return false;
  // Only the last label decides (as URL host parsers do): digits, or 0x and hex digits.
  i32 end = length;
  if (host[end - 1] == '.') --end;
  i32 start = end;
  while (start > 0 && host[start - 1] != '.') --start;
  if (start == end) return false;
  const char* s = host + start;
  i32 n = end - start;
  bool numeric;
  if (n >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    numeric = true;
    for (i32 i = 2; i < n; ++i) numeric = numeric && HexValue(s[i]) >= 0;
  } else {
    numeric = true;
    for (i32 i = 0; i < n; ++i) numeric = numeric && IsDigit(s[i]);
  }
  if (!numeric) return false;
  // The whole host is tested, with its final dot if it has one, so "1.2.3.4." is no quad and gives
  // true.
  NString h = StringFromData(host, length);
  bool quad = IsIPv4Literal(StringData(&h));
  StringRelease(&h);
  return !quad;
}
