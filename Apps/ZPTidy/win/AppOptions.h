// The program's command-line options and the small text rules of start-up that need no system.
#pragma once
#include "NClasses/NString.h"

struct AppOptions {
  u8 selfTest;
  u8 elevatedRelaunch;
  u8 devTools;
  u8 hasLang;
  NString reportFile;  // "zephra_selftest.txt" unless given
  NString shotFile;    // non-empty: screenshot mode
  NString pageId;
  NString lang;
};

// One pass over argv[1..argc-1]. For each argument the options are tested in a fixed order, each on the
// argument current at that moment; an option that takes a value moves to it, so the value is also
// tested by the options that follow in the same turn ("--shot --page home": shot file "--page", page
// "home").
void ParseAppOptions(int argc, char** argv, AppOptions* out);
void AppOptionsRelease(AppOptions* options);

// The language chosen by an "edition.lang" file's first bytes: "en" English, "zh" Chinese (byte-exact,
// case-sensitive), anything else 0 (no choice).
i32 EditionLanguage(const char* bytes, i32 length);

// A page id may be called as go('<id>') only when it holds nothing but A-Z, a-z, 0-9, "_" and "-".
bool IsSafePageId(const char* id);
