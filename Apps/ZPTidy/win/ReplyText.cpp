#include "ReplyText.h"

#include <string.h>

#include "NClasses/NJsonEscape.h"

NString EscapeJsonText(const char* text) {
  NString out = StringNull();
  if (text) JsonEscapeAppendHex(&out, text, kJsonHexLower);
  return out;
}

NString JsonEscapeStr(const NString* text) { return EscapeJsonText(text ? StringData(text) : nullptr); }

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
