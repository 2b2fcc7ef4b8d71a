// The framework's theme: palette, spacing, radii, breakpoints and type sizes. Three records exist: the
// current one (holding the dark palette), the dark one and the light one. Only the background colour is
// read in this program, by the host window when it picks a dark or light system title bar.
#pragma once
#include "NClasses/NTypes.h"

struct NThemeColor {
  float r, g, b, a;  // 0 to 1
};

struct NTheme {
  NThemeColor background;
  NThemeColor surface;
  NThemeColor text;
  NThemeColor textMuted;
  NThemeColor accent;
  NThemeColor border;
  float spacing[6];
  float radiusSmall, radiusMedium, radiusLarge;
  i32 breakpointCompact, breakpointWide;
  float fontSmall, fontBody, fontTitle;
};

// The current theme record (never null).
const NTheme* CurrentTheme();
const NTheme* DarkTheme();
const NTheme* LightTheme();
// True when the theme's background is dark (red + green + blue below 1.5).
bool ThemeIsDark(const NTheme* theme);
