// Colour values of the icon rasteriser: a deliberately small syntax (hex forms and a short palette of
// names); everything else falls back to the inherited paint so unknown syntax never fails a render.
#include "NSvgPaint.h"

namespace {

struct NamedColor {
  const char* name;
  u32 rgb;
};

// The values are this palette's own, so "red" is 0xEF4444 and not pure red. "currentcolor" is a
// fixed entry here and does not look at the inherited paint.
const NamedColor kNamedColors[] = {
    {"black", 0x000000},  {"white", 0xFFFFFF},  {"red", 0xEF4444},   {"green", 0x22C55E},
    {"blue", 0x3B82F6},   {"yellow", 0xFACC15}, {"orange", 0xF97316}, {"purple", 0xA855F7},
    {"cyan", 0x06B6D4},   {"gray", 0x808080},   {"grey", 0x808080},   {"currentcolor", 0x334155},
};

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

i32 NameLength(const char* s) {
  i32 n = 0;
  while (s[n]) ++n;
  return n;
}

// n counts the leading "#", which the caller has already checked, so 4 means #rgb and 7 means
// #rrggbb.
bool ParseHexColor(const char* v, i32 n, SvgPaint* out) {
  if (n == 4) {
    // Multiplying by 17 repeats the digit: #f80 gives 255, 136 and 0.
    i32 d[3];
    for (i32 i = 0; i < 3; ++i)
      if ((d[i] = HexDigitValue(v[1 + i])) < 0) return false;
    *out = SvgPaintRgb(static_cast<u8>(d[0] * 17), static_cast<u8>(d[1] * 17), static_cast<u8>(d[2] * 17));
    return true;
  }
  // Lengths between the two forms are refused, so "#12345" ends up as the inherited paint.
  if (n < 7) return false;
  u8 c[3];
  for (i32 i = 0; i < 3; ++i) {
    i32 hi = HexDigitValue(v[1 + 2 * i]), lo = HexDigitValue(v[2 + 2 * i]);
    if (hi < 0 || lo < 0) return false;
    c[i] = static_cast<u8>(hi * 16 + lo);
  }
  *out = SvgPaintRgb(c[0], c[1], c[2]);
  return true;
}

}  // namespace

SvgPaint SvgPaintNone() { return SvgPaint{0, 0, 0, 0, 1}; }

SvgPaint SvgPaintRgb(u8 r, u8 g, u8 b) { return SvgPaint{r, g, b, 255, 0}; }

i32 HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// There is no test for a terminator, so both texts must have at least length readable characters;
// callers compare lengths or bounds first.
bool EqualsIgnoreCaseAscii(const char* a, const char* b, i32 length) {
  for (i32 i = 0; i < length; ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

SvgPaint ParseSvgColor(const char* value, i32 length, SvgPaint inherited) {
  if (!value || length <= 0) return inherited;
  while (length > 0 && (*value == ' ' || *value == '\t')) ++value, --length;
  while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\t')) --length;
  // "none" is settled before the palette because it must yield a paint that draws nothing, whereas
  // an unknown word inherits.
  if (length == 4 && EqualsIgnoreCaseAscii(value, "none", 4)) return SvgPaintNone();
  SvgPaint parsed;
  if (length > 0 && value[0] == '#') return ParseHexColor(value, length, &parsed) ? parsed : inherited;
  for (const NamedColor& named : kNamedColors) {
    // Comparing the lengths first keeps "redder" from matching "red" and keeps the comparison from
    // running past the shorter palette name.
    if (NameLength(named.name) != length || !EqualsIgnoreCaseAscii(value, named.name, length)) continue;
    // Each cast keeps the low byte: for 0xEF4444 the shift by 16 leaves 0xEF.
    return SvgPaintRgb(static_cast<u8>(named.rgb >> 16), static_cast<u8>(named.rgb >> 8), static_cast<u8>(named.rgb));
  }
  return inherited;
}
