// Seven reversible Explorer and privacy tweaks, each a set of per-user registry values, plus the test
// tweak "sandbox_test" that only the apply operation accepts.
#pragma once
#include "NClasses/NString.h"

// The texts of one row; shown as they stand in both languages.
struct NTweakRow {
  const char* id;
  const char* category;
  const char* title;
  const char* desc;
  const char* effect;
};

extern const NTweakRow kTweakRows[];
extern const i32 kTweakCount;

// The row index of an id (ignoring ASCII case, '/' equal to '\'), or -1.
i32 FindTweak(const char* id);
// The zp.tweaks reply from the rows and their states (one per row).
NString TweakListJson(const bool* enabled);

// Windows: the replies of zp.tweaks and zp.tweakApply, and the state read back for an id (false for an
// unknown or empty id).
NString ListTweaks();
NString ApplyTweak(const char* id, bool enable);
bool ReadTweakState(const char* id);
