// Numbers use one grammar everywhere (attributes, viewBox, point lists, path data) so a value means the
// same wherever it appears.
#include "NSvgAttribute.h"

#include "NSvgPaint.h"

namespace {

bool IsTagSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUnitChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '%'; }

i32 TextLength(const char* s) {
  i32 n = 0;
  while (s[n]) ++n;
  return n;
}

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return p;
}

// The value after a name that ends at p: blanks, "=", blanks, a quote.
bool ReadQuotedValue(const char* p, const char* end, const char** valueStart, i32* valueLength) {
  p = SkipBlanks(p, end);
  if (p >= end || *p != '=') return false;
  p = SkipBlanks(p + 1, end);
  if (p >= end || (*p != '"' && *p != '\'')) return false;
  char quote = *p++;
  const char* close = p;
  while (close < end && *close != quote) ++close;
  *valueStart = p;
  *valueLength = static_cast<i32>(close - p);
  return true;
}

// A second sign or a second point ends the number, so lists need no separators there: "10-5" reads
// as 10 then -5, and "1.5.5" as 1.5 then 0.5. The cursor moves past separators even when no digit
// follows, and callers detect the end of progress by comparing it.
float ReadNumberWithUnit(const char** cursor, const char* end, bool skipUnit) {
  const char* p = *cursor;
  while (p < end && IsSvgSeparator(*p)) ++p;
  float sign = 1;
  if (p < end && (*p == '-' || *p == '+')) sign = *p++ == '-' ? -1.0f : 1.0f;
  float sum = 0;
  while (p < end && IsDigit(*p)) sum = sum * 10 + static_cast<float>(*p++ - '0');
  if (p < end && *p == '.') {
    float f = 0.1f;
    for (++p; p < end && IsDigit(*p); ++p, f *= 0.1f) sum += static_cast<float>(*p - '0') * f;
  }
  while (skipUnit && p < end && IsUnitChar(*p)) ++p;
  *cursor = p;
  return sign * sum;
}

}  // namespace

bool IsSvgSeparator(char c) { return IsTagSpace(c) || c == ','; }

bool FindAttribute(const char* tagStart, const char* tagEnd, const char* name, const char** valueStart,
                   i32* valueLength) {
  if (!tagStart || !tagEnd || !name) return false;
  i32 n = TextLength(name);
  // The bound keeps the comparison of n characters inside the tag.
  for (const char* p = tagStart; p + n <= tagEnd; ++p) {
    // A name has to start the range or follow whitespace; otherwise a search for "width" would
    // stop inside "stroke-width".
    if (p != tagStart && !IsTagSpace(p[-1])) continue;
    if (!EqualsIgnoreCaseAscii(p, name, n)) continue;
    // Without "=" and a quote after the name the scan goes on, so a search for "r" passes over
    // "rx" and can still find a later "r".
    if (ReadQuotedValue(p + n, tagEnd, valueStart, valueLength)) return true;
  }
  return false;
}

float ParseSvgLength(const char* tagStart, const char* tagEnd, const char* name, float fallback) {
  const char* value;
  i32 length;
  // The fallback covers only a missing or empty attribute. Text without digits, such as "auto",
  // has its letters skipped as a unit and gives 0.
  if (!FindAttribute(tagStart, tagEnd, name, &value, &length) || length == 0) return fallback;
  return ReadNumber(&value, value + length);
}

float ReadNumber(const char** cursor, const char* end) { return ReadNumberWithUnit(cursor, end, true); }

float ReadPathNumber(const char** cursor, const char* end) { return ReadNumberWithUnit(cursor, end, false); }
