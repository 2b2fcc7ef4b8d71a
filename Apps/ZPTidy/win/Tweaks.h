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

// One per-user DWORD a tweak writes: its value when the tweak is switched on and when it is switched off.
struct NTweakValue {
  const char* key;  // below HKEY_CURRENT_USER
  const char* name;
  u32 on;
  u32 off;
  bool decides;  // the apply succeeds when any deciding write succeeded
};
struct NTweakValues {
  const NTweakValue* values;
  i32 count;
};
// What each row of kTweakRows writes, in the order written. The classic-menu row writes no DWORD: it
// creates kClassicMenuServerKey with an empty default string (and deletes it and kClassicMenuKey).
extern const NTweakValues kTweakValues[];
extern const char kClassicMenuKey[];
extern const char kClassicMenuServerKey[];
// The test tweak's key and value (REG_DWORD 1 / 0); only the apply operation knows it.
extern const char kSandboxTweakKey[];
extern const char kSandboxTweakValue[];

// The row index of an id (ignoring ASCII case, '/' equal to '\'), or -1.
i32 FindTweak(const char* id);
// The zp.tweaks reply from the rows and their states (one per row).
NString TweakListJson(const bool* enabled);

// Windows: the replies of zp.tweaks and zp.tweakApply, and the state read back for an id (false for an
// unknown or empty id).
NString ListTweaks();
NString ApplyTweak(const char* id, bool enable);
bool ReadTweakState(const char* id);
