#include "ReplyText.h"

#include <string.h>

namespace {
const char kHex[] = "0123456789abcdef";

// Bytes the escape of one byte takes.
inline u32 EscapedWidth(u8 c) {
  switch (c) {
    case '\t': case '\n': case '\r': case '"': case '\\':
      return 2;
    default:
      return c < 0x20 ? 6 : 1;
  }
}
}  // namespace

NString EscapeJsonText(const char* text) {
  if (!text || !*text) return StringNull();
  const u8* in = reinterpret_cast<const u8*>(text);
  u64 total = 0;
  for (const u8* p = in; *p; ++p) {
    total += EscapedWidth(*p);
    if (total > 0x3FFFFFFF) return StringNull();
  }
  NString out = StringNull();
  char* w = StringSetLength(&out, static_cast<i32>(total));
  if (!w) return StringNull();
  for (const u8* p = in; *p; ++p) {
    u8 c = *p;
    switch (c) {
      case '\t': *w++ = '\\'; *w++ = 't'; break;
      case '\n': *w++ = '\\'; *w++ = 'n'; break;
      case '\r': *w++ = '\\'; *w++ = 'r'; break;
      case '"': *w++ = '\\'; *w++ = '"'; break;
      case '\\': *w++ = '\\'; *w++ = '\\'; break;
      default:
        if (c < 0x20) {
          memcpy(w, "\\u00", 4);
          w[4] = kHex[c >> 4];
          w[5] = kHex[c & 15];
          w += 6;
        } else {
          *w++ = static_cast<char>(c);
        }
    }
  }
  return out;
}

NString JsonEscapeStr(const NString* text) { return EscapeJsonText(text ? StringData(text) : nullptr); }

NString JsonEscapeCStr(const char* text) { return EscapeJsonText(text); }

NString IntToText(i32 value) {
  // Through 64 bits so that the most negative value negates safely.
  i64 v = value;
  if (v >= 0) return UInt64ToString(static_cast<u64>(v));
  NString s = StringFromCStr("-");
  NString digits = UInt64ToString(static_cast<u64>(-v));
  StringAppend(&s, &digits);
  StringRelease(&digits);
  return s;
}

NString U64ToText(u64 value) { return UInt64ToString(value); }
