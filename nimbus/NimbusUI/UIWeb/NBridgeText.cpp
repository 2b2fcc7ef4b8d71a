/*
 * Reads page requests straight from their text and builds the messages and scripts that go back.
 * Requests are not parsed into a tree: JsonFindKey scans for a top-level member, and the string,
 * id and argument readers start from the position it returns. Outgoing messages are assembled as
 * JSON text, and BridgeDeliveryScript escapes the whole message once more to place it inside a
 * script string. Handler results are checked by a full JSON parse instead.
 */
#include "NBridgeText.h"

#include <stdint.h>
#include <string.h>

#include "NClasses/NJsonEscape.h"
#include "NClasses/NJsonReader.h"
#include "NClasses/NUtfConvert.h"

const char kBridgeNoMethod[] = "ENOMETHOD";
const char kBridgeDropped[] = "EDROPPED";
const char kBridgeFail[] = "EFAIL";
const char kBridgeBadReply[] = "EBADREPLY";

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The terminating NUL is not a space, so the loop stops at the end of the text.
const char* SkipSpace(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

// p at an opening quote; returns the byte after the closing quote, or the end of the text.
const char* SkipString(const char* p) {
  ++p;
  while (*p) {
    if (*p == '\\') {
      // Steps onto the terminator; skipping two bytes here would pass it.
      if (!p[1]) return p + 1;
      p += 2;
      continue;
    }
    if (*p == '"') return p + 1;
    ++p;
  }
  return p;
}

}  // namespace

// Tracks nesting depth and whether a string at depth 1 stands where a key may. In
// {"a":{"id":1},"id":2} the first "id" is at depth 2 and is passed over, so the result points at
// 2. In {"t":"id"} the string "id" follows a colon and is not taken for a key.
const char* JsonFindKey(const char* text, const char* key) {
  if (!text || !key) return nullptr;
  size_t keyLength = strlen(key);
  const char* p = SkipSpace(text);
  if (*p != '{') return nullptr;
  i32 depth = 0;
  bool keyExpected = false;
  while (*p) {
    char c = *p;
    if (c == '"') {
      const char* start = p + 1;
      const char* end = SkipString(p);
      if (depth == 1 && keyExpected) {
        // end points past the closing quote when there is one.
        bool closed = end > start && end[-1] == '"' && end - 1 >= start;
        size_t length = closed ? size_t(end - 1 - start) : size_t(end - start);
        if (closed && length == keyLength && memcmp(start, key, keyLength) == 0) {
          const char* q = SkipSpace(end);
          if (*q == ':') return SkipSpace(q + 1);
        }
      }
      // Jumping over the whole string keeps braces, commas and colons inside it out of the depth
      // and key tracking.
      p = end;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
      if (c == '{' && depth == 1) keyExpected = true;
    } else if (c == '}' || c == ']') {
      if (depth == 1) keyExpected = false;
      --depth;
      if (depth <= 0) return nullptr;  // the outer object has ended
    } else if (depth == 1 && c == ',') {
      keyExpected = true;
    } else if (depth == 1 && c == ':') {
      keyExpected = false;
    }
    ++p;
  }
  return nullptr;
}

// Stops at the first byte that is not a hex digit, so a text ending within the four is not read
// past its NUL. "00e9" gives 14 * 16 + 9 = 233. On failure out is left untouched.
bool ParseHex4(const char* p, u32* out) {
  u32 v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = p[i];
    u32 d;
    if (c >= '0' && c <= '9') d = u32(c - '0');
    else if (c >= 'a' && c <= 'f') d = u32(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = u32(c - 'A' + 10);
    else return false;
    v = v * 16 + d;
  }
  *out = v;
  return true;
}

// Decodes from the opening quote to the closing one, or to the end of the text when the string is
// never closed.
NString JsonGetStringValue(const char* text, const char* key) {
  NString out = StringNull();
  const char* p = JsonFindKey(text, key);
  if (!p || *p != '"') return out;
  out = StringFromCStr("");
  ++p;
  while (*p && *p != '"') {
    if (*p != '\\') {
      StringAppendChar(&out, *p++);
      continue;
    }
    char e = p[1];
    if (!e) {  // a backslash at the very end writes itself
      StringAppendChar(&out, '\\');
      ++p;
      break;
    }
    p += 2;
    switch (e) {
      case '"': StringAppendChar(&out, '"'); break;
      case '/': StringAppendChar(&out, '/'); break;
      case '\\': StringAppendChar(&out, '\\'); break;
      case 'b': StringAppendChar(&out, '\b'); break;
      case 'f': StringAppendChar(&out, '\f'); break;
      case 'n': StringAppendChar(&out, '\n'); break;
      case 'r': StringAppendChar(&out, '\r'); break;
      case 't': StringAppendChar(&out, '\t'); break;
      case 'u': {
        u32 unit;
        if (!ParseHex4(p, &unit)) {
          StringAppendChar(&out, 'u');
          break;
        }
        p += 4;
        u32 low;
        if (unit >= 0xD800 && unit <= 0xDBFF && p[0] == '\\' && p[1] == 'u' && ParseHex4(p + 2, &low) &&
            low >= 0xDC00 && low <= 0xDFFF) {
          unit = 0x10000 + (unit - 0xD800) * 1024 + (low - 0xDC00);
          p += 6;
        }
        if (unit == 0) break;
        // A lone surrogate is written unchanged, as its three-byte form.
        char bytes[4];
        i32 n;
        if (unit >= 0xD800 && unit <= 0xDFFF) {
          // For 0xD800 the three bytes are ED A0 80.
          bytes[0] = char(0xE0 | (unit >> 12));
          bytes[1] = char(0x80 | ((unit >> 6) & 0x3F));
          bytes[2] = char(0x80 | (unit & 0x3F));
          n = 3;
        } else {
          n = Utf8EncodeChar(unit, bytes);
        }
        StringAppendData(&out, bytes, n);
        break;
      }
      default:
        // An unknown escape yields its own character, so \q becomes q.
        StringAppendChar(&out, e);
        break;
    }
  }
  return out;
}

void AppendJsonEscaped(NString* out, const char* text) { JsonEscapeAppendHex(out, text, kJsonHexUpper); }

bool ParseBridgeRequest(const char* text, NBridgeRequest* out) {
  // All fields are set before any return, so BridgeRequestRelease may follow a failed parse.
  out->id = 0;
  out->method = StringNull();
  out->args = StringNull();
  if (!text) return false;
  NString kind = JsonGetStringValue(text, "t");
  bool isRequest = StringCompareCStr(&kind, "req") == 0 && StringLength(&kind) == 3;
  StringRelease(&kind);
  if (!isRequest) return false;
  const char* p = JsonFindKey(text, "id");
  if (!p) return false;
  bool negative = false;
  if (*p == '-') negative = true, ++p;
  if (*p < '0' || *p > '9') return false;
  i64 id = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    i64 digit = *p - '0';
    // An id beyond the signed 64-bit range is as unusable as a missing one.
    if (id > (INT64_MAX - digit) / 10) return false;
    id = id * 10 + digit;
  }
  // Minus zero is accepted as 0.
  if (negative && id != 0) return false;
  out->id = id;
  out->method = JsonGetStringValue(text, "m");
  const char* a = JsonFindKey(text, "a");
  if (a && *a == '{') {
    i32 depth = 0;
    const char* q = a;
    while (*q) {
      if (*q == '"') {
        // Strings are skipped whole, so the brace in {"x":"}"} does not close the object early.
        q = SkipString(q);
        continue;
      }
      if (*q == '{') ++depth;
      else if (*q == '}' && --depth == 0) break;
      ++q;
    }
    if (*q == '}') out->args = StringFromData(a, i32(q - a + 1));
  }
  // Covers an "a" that is missing, not an object or never closed, so the handler still gets an
  // object.
  if (StringIsSharedEmpty(&out->args) && StringLength(&out->args) == 0) out->args = StringFromCStr("{}");
  return true;
}

void BridgeRequestRelease(NBridgeRequest* request) {
  StringRelease(&request->method);
  // The wipe must come before the release, which gives up the bytes.
  StringSecureClear(&request->args);
  StringRelease(&request->args);
}

// The result is inserted unescaped, so it must already be JSON; NBridgeReply::Result checks it
// first. Id 7 with [1] gives {"t":"res","id":7,"r":[1]}.
NString BridgeResultMessage(i64 id, const char* resultJson) {
  NString s = StringNull();
  StringFormat(&s, "{\"t\":\"res\",\"id\":%lld,\"r\":", (long long)id);
  StringAppendCStr(&s, resultJson && *resultJson ? resultJson : "null");
  StringAppendChar(&s, '}');
  return s;
}

// Code and message are plain text and are escaped here. A null code becomes EFAIL, a null message
// an empty string.
NString BridgeErrorMessage(i64 id, const char* code, const char* message) {
  NString s = StringNull();
  StringFormat(&s, "{\"t\":\"err\",\"id\":%lld,\"c\":\"", (long long)id);
  AppendJsonEscaped(&s, code ? code : kBridgeFail);
  StringAppendCStr(&s, "\",\"e\":\"");
  AppendJsonEscaped(&s, message ? message : "");
  StringAppendCStr(&s, "\"}");
  return s;
}

// The code is spelled out in the format, so it has to change together with kBridgeDropped.
NString BridgeDroppedMessage(i64 id) {
  NString s = StringNull();
  StringFormat(&s, "{\"t\":\"err\",\"id\":%lld,\"c\":\"EDROPPED\",\"e\":\"handler dropped the reply\"}",
               (long long)id);
  return s;
}

// The name is escaped, but dataJson goes in as written and must already be JSON text. Null or
// empty data is sent as null.
NString BridgeEventMessage(const char* name, const char* dataJson) {
  NString s = StringFromCStr("{\"t\":\"evt\",\"n\":\"");
  AppendJsonEscaped(&s, name ? name : "");
  StringAppendCStr(&s, "\",\"d\":");
  StringAppendCStr(&s, dataJson && *dataJson ? dataJson : "null");
  StringAppendChar(&s, '}');
  return s;
}

NString BridgeDeliveryScript(const char* message) {
  NString s = StringFromCStr("window.__nimbusRecv(JSON.parse(\"");
  AppendJsonEscaped(&s, message);
  StringAppendCStr(&s, "\"))");
  return s;
}

bool IsJsonValueText(const char* text) {
  if (!text) return false;
  // Well-formed UTF-8 first: a reply cut inside a sequence must not reach the page as a broken literal.
  size_t n = strlen(text);
  const char* p = text;
  while (size_t(p - text) < n) {
    u32 cp;
    // Offers the decoder at most four bytes, and fewer near the end, so it stays within the text.
    i32 used = Utf8DecodeChar(p, i32(n - size_t(p - text) > 4 ? 4 : n - size_t(p - text)), &cp);
    if (used <= 0) return false;
    // U+FFFD passes only where the text itself spells it as EF BF BD; from other bytes it marks a
    // broken sequence.
    if (cp == 0xFFFD && !(used == 3 && (unsigned char)p[0] == 0xEF && (unsigned char)p[1] == 0xBF &&
                          (unsigned char)p[2] == 0xBD))
      return false;
    p += used;
  }
  NJsonValue value;
  i32 error = JsonParse(&value, text);
  // The parsed value serves only as the test and is freed at once.
  if (error == kJsonOk) JsonFree(&value);
  return error == kJsonOk;
}
