// The application's interface-string table: every Chinese text the program shows or answers, with its
// English counterpart. Installed into the dictionary at start-up.
#pragma once
#include "NClasses/NDictionary.h"

extern const NDictPair kAppStrings[];
extern const i32 kAppStringCount;

extern const char kAppTitleChinese[];  // "Zephra系统优化"

void InstallAppStrings();
