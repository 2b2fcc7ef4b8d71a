#include "ReplyAppend.h"

#include "ReplyText.h"
#include "SizeText.h"

void AppendJsonText(NString* out, const char* lead, const char* value) {
  StringAppendCStr(out, lead);
  StringAppendChar(out, '"');
  NString escaped = EscapeJsonText(value);
  StringAppend(out, &escaped);
  StringRelease(&escaped);
  StringAppendChar(out, '"');
}

void AppendJsonInt(NString* out, const char* lead, i32 value) {
  StringAppendCStr(out, lead);
  NString n = IntToText(value);
  StringAppend(out, &n);
  StringRelease(&n);
}

void AppendJsonU64(NString* out, const char* lead, u64 value) {
  StringAppendCStr(out, lead);
  NString n = U64ToText(value);
  StringAppend(out, &n);
  StringRelease(&n);
}

void AppendJsonI64(NString* out, const char* lead, i64 value) {
  StringAppendCStr(out, lead);
  NString n = StringNull();
  StringFormat(&n, "%lld", static_cast<long long>(value));
  StringAppend(out, &n);
  StringRelease(&n);
}

void AppendJsonBool(NString* out, const char* lead, bool value) {
  StringAppendCStr(out, lead);
  StringAppendCStr(out, value ? "true" : "false");
}

void AppendJsonSizeText(NString* out, const char* lead, u64 bytes) {
  char text[32];
  FormatSize(bytes, text, sizeof(text));
  AppendJsonText(out, lead, text);
}
