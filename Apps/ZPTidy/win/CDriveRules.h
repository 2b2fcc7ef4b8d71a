// The system-drive cleanup's own table: 13 rules in four sections, from caches cleaned directly to
// system files and personal folders that are only measured and located, never touched.
#pragma once
#include "NClasses/NString.h"

struct CDriveRule {
  const char* id;
  const char* sectionId;
  const char* sectionTitle;  // translated for output
  const char* title;         // translated for output and for the progress line
  const char* paths;         // up to 12 path templates separated by ';', each a folder or a single file
  const char* reason;        // translated for output
  const char* impact;        // translated for output
  i32 risk;                  // 0 safe, 1 needs confirmation, 2 information only
  i32 actionKind;            // 0 clean, 1 quarantine, 2 empty the Recycle Bin, 3 hibernation off, 4 locate only
  i32 maxDepth;              // walker depth limit for folders, 0 none
  const char* suffix;        // when set, only files whose name ends with it (ASCII case ignored)
};

constexpr i32 kCDriveRuleCount = 13;
constexpr i32 kCDriveMaxPaths = 12;

const CDriveRule* CDriveRuleTable();
// The badge text of an action kind (translated for output).
const char* CDriveActionBadge(i32 actionKind);
// The rule that counts only files modified at least 24 hours ago (its id with ASCII case and '/' folded).
bool IsCDriveTempRule(const char* id);
// The non-empty pieces of a paths field in order, at most 12 (nothing trimmed). Returns the count.
i32 SplitRulePaths(const char* paths, NString* out);
// name ends with suffix, ASCII case ignored; a null suffix matches every name.
bool NameHasSuffix(const char* name, const char* suffix);

extern const char kCDriveHistoryTitle[];  // "C 盘空间清理"
