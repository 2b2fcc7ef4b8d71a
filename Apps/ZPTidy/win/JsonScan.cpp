#include "JsonScan.h"

#include <string.h>

namespace {
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The position just after `"key":`, or null when the text holds no such occurrence.
const char* FindKeyValue(const char* text, const char* key) {
  if (!text || !key || !*key) return nullptr;
  size_t keyLength = strlen(key);
  for (const char* p = strchr(text, '"'); p; p = strchr(p + 1, '"')) {
    if (strncmp(p + 1, key, keyLength) == 0 && p[1 + keyLength] == '"' && p[2 + keyLength] == ':') {
      return p + keyLength + 3;
    }
  }
  return nullptr;
}

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// Reads the string whose opening quote is at p; returns the position of its closing quote (or the end
// of the text when it has none).
const char* ReadString(const char* p, NString* out) {
  *out = StringNull();
  ++p;
  const char* run = p;
  for (; *p && *p != '"'; ++p) {
    if (*p != '\\') continue;
    StringAppendData(out, run, static_cast<i32>(p - run));
    char next = p[1];
    if (next == 0) {
      // A backslash at the very end is kept as it is.
      run = p;
      break;
    }
    char decoded = next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    StringAppendChar(out, decoded);
    ++p;
    run = p + 1;
  }
  // At the end of the loop p is on the closing quote, the text's end, or (after a trailing backslash)
  // on that backslash, which the run still covers.
  const char* end = *p == '\\' ? p + 1 : p;
  StringAppendData(out, run, static_cast<i32>(end - run));
  return end;
}
}  // namespace

NString JsonFindString(const char* text, const char* key) {
  const char* p = FindKeyValue(text, key);
  if (!p) return StringNull();
  p = SkipBlanks(p);
  if (*p != '"') return StringNull();
  NString value;
  ReadString(p, &value);
  return value;
}

i32 JsonFindStringArray(const char* text, const char* key, NString* out, i32 capacity) {
  const char* p = FindKeyValue(text, key);
  if (!p || !out || capacity <= 0) return 0;
  p = SkipBlanks(p);
  if (*p != '[') return 0;
  ++p;
  i32 count = 0;
  while (count < capacity) {
    while (IsBlank(*p) || *p == ',') ++p;
    if (*p != '"') break;  // ']', the end of the text or an element that is not a string
    p = ReadString(p, &out[count]);
    ++count;
    if (*p == '"') ++p;
    p = SkipBlanks(p);
    if (!*p) break;
  }
  return count;
}
