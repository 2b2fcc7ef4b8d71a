/*
 * Each function appends one member straight to the caller's string and releases the temporary text
 * it made, so only out is left to own.
 */
#include "JsonMembers.h"

#include "ReplyText.h"
#include "SizeText.h"

namespace {
// The key is copied without escaping, so a quote or backslash in it would break the object.
void AppendKeyColon(NString* out, const char* key) {
  StringAppendChar(out, '"');
  StringAppendCStr(out, key);
  StringAppendCStr(out, "\":");
}
}  // namespace

void AppendJsonText(NString* out, const char* key, const char* value) {
  AppendKeyColon(out, key);
  StringAppendChar(out, '"');
  NString escaped = EscapeJsonText(value);
  StringAppend(out, &escaped);
  StringRelease(&escaped);
  StringAppendChar(out, '"');
}

void AppendJsonU64(NString* out, const char* key, u64 value) {
  AppendKeyColon(out, key);
  NString n = U64ToText(value);
  StringAppend(out, &n);
  StringRelease(&n);
}

void AppendJsonI64(NString* out, const char* key, i64 value) {
  AppendKeyColon(out, key);
  NString n = StringNull();
  StringFormat(&n, "%lld", static_cast<long long>(value));
  StringAppend(out, &n);
  StringRelease(&n);
}

void AppendJsonBool(NString* out, const char* key, bool value) {
  AppendKeyColon(out, key);
  StringAppendCStr(out, value ? "true" : "false");
}

// The formatted size passes through AppendJsonText, which gives it its quotes; FormatSize is told
// the 32-byte limit of the buffer.
void AppendJsonSizeText(NString* out, const char* key, u64 bytes) {
  char text[32] = {};
  FormatSize(bytes, text, sizeof(text));
  AppendJsonText(out, key, text);
}
