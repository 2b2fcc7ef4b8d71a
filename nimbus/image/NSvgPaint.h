// SvgPaint: one flat paint of the icon rasteriser, and the colour syntax that produces it.
#pragma once
#include "NClasses/NTypes.h"

struct SvgPaint {
  u8 r, g, b;
  u8 a;     // every parsed colour has 255
  u8 none;  // nothing is drawn with this paint
};

SvgPaint SvgPaintNone();
SvgPaint SvgPaintRgb(u8 r, u8 g, u8 b);
i32 HexDigitValue(char c);  // 0 to 15, or -1
bool EqualsIgnoreCaseAscii(const char* a, const char* b, i32 length);
// "none", #rgb, #rrggbb (further characters ignored) or a named colour; anything else gives `inherited`.
SvgPaint ParseSvgColor(const char* value, i32 length, SvgPaint inherited);
