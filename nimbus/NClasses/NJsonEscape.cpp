/*
 * Copies text in runs of plain bytes, one append per run, with an escape appended between them;
 * the public calls measure the text and pick the hex digits.
 */
#include "NJsonEscape.h"

#include <string.h>

namespace {

// The escape for one byte, or null when the byte is written as it is.
const char* EscapeFor(u8 c, char* buffer, const char* hex) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (c >= 0x20) return nullptr;
  memcpy(buffer, "\\u00", 4);
  buffer[4] = hex[c >> 4];
  buffer[5] = hex[c & 15];
  buffer[6] = 0;
  return buffer;
}

void AppendEscaped(NString* out, const char* text, i32 length, const char* hex) {
  if (!text || length <= 0) return;
  i32 run = 0;  // start of the pending run of plain bytes
  char buffer[8];
  for (i32 i = 0; i < length; ++i) {
    const char* escape = EscapeFor(static_cast<u8>(text[i]), buffer, hex);
    if (!escape) continue;
    // No run is pending when two escapes adjoin or the text starts with one.
    if (i > run) StringAppendData(out, text + run, i - run);
    StringAppendCStr(out, escape);
    run = i + 1;
  }
  if (length > run) StringAppendData(out, text + run, length - run);
}

}  // namespace

void JsonEscapeAppendHex(NString* out, const char* text, NJsonHexCase hexCase) {
  if (!text) return;
  size_t n = strlen(text);
  // A longer text is cut here, before its length is narrowed to i32.
  if (n > static_cast<size_t>(kStringMaxLength)) n = kStringMaxLength;
  AppendEscaped(out, text, static_cast<i32>(n), hexCase == kJsonHexUpper ? "0123456789ABCDEF" : "0123456789abcdef");
}

void JsonEscapeAppend(NString* out, const char* text) { JsonEscapeAppendHex(out, text, kJsonHexLower); }
