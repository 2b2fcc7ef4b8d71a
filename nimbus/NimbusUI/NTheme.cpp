/*
 * Holds the constant theme records and hands out pointers to them, which stay valid for the whole
 * run and are not owned by the caller.
 */
#include "NTheme.h"

namespace {

// The values are positional, so a change to the field order in NTheme must be made in both
// palettes.
const NTheme kDark = {
    {0.10f, 0.12f, 0.15f, 1.0f}, {0.14f, 0.16f, 0.20f, 1.0f}, {0.93f, 0.94f, 0.96f, 1.0f},
    {0.62f, 0.66f, 0.72f, 1.0f}, {0.23f, 0.48f, 0.84f, 1.0f}, {0.22f, 0.25f, 0.30f, 1.0f},
    {2, 4, 8, 12, 16, 24},       4,  8,  12, 720, 1280, 12, 14, 20};

const NTheme kLight = {
    {0.92f, 0.93f, 0.95f, 1.0f}, {1.00f, 1.00f, 1.00f, 1.0f}, {0.10f, 0.12f, 0.15f, 1.0f},
    {0.40f, 0.44f, 0.50f, 1.0f}, {0.16f, 0.40f, 0.78f, 1.0f}, {0.80f, 0.82f, 0.86f, 1.0f},
    {2, 4, 8, 12, 16, 24},       4,  8,  12, 720, 1280, 12, 14, 20};

// The current record starts as a copy of the dark palette; nothing in this program switches it.
const NTheme kCurrent = kDark;

}  // namespace

const NTheme* CurrentTheme() { return &kCurrent; }
const NTheme* DarkTheme() { return &kDark; }
const NTheme* LightTheme() { return &kLight; }

// The dark background sums to 0.37 and the light one to 2.80; null counts as not dark.
bool ThemeIsDark(const NTheme* theme) {
  if (!theme) return false;
  return theme->background.r + theme->background.g + theme->background.b < 1.5f;
}
