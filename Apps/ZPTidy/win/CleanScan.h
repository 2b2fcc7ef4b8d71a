// The two read-only operations on the rule table: the rule list (zp.rules) and the clean scan
// (zp.cleanScan), which measures what cleaning each rule's folder would free.
#pragma once
#include "CleanRules.h"
#include "NClasses/NString.h"
#include "NClasses/NTreeWalker.h"
#include "TaskProgress.h"

extern const char kExcludedWhy[];  // "已在排除项白名单中"

// {"rules":[...],"count":N}
NString ListRules();
// The scan's JSON; either pointer may be null.
NString CleanScan(NTaskProgress* progress, const volatile i32* cancel);
// The walker callback of the scan (state: the scan's visit state).
bool CleanScanVisit(const NWalkEntry* entry, void* state);

// Bridge entry points, each one row of the method table: zp.rules answers at once on the UI thread;
// zp.cleanScan runs as long task kind 1 (no arguments).
NString ZpRulesReply(const char* args);
NString ZpCleanScanTask(const char* args, NTaskProgress* progress, const volatile i32* cancel);
