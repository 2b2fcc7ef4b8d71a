// The cleaning rules: what the cleaner may clean, one row per folder, with the texts the page shows.
#pragma once
#include "NClasses/NTypes.h"

struct CleanRule {
  const char* id;            // dotted lower-case id, unique; the key of selection and of exclusion
  const char* category;      // group heading, translated for output
  const char* display;       // title, translated for output
  const char* pathTemplate;  // folder with %VARIABLES%
  const char* reason;        // why the folder may be cleaned, translated for output
  const char* impact;        // what cleaning it costs, translated for output
  i32 risk;                  // 0 safe, 1 needs confirmation, 2 listed only, never cleaned
  i32 recover;               // recovery class (0 or 3 in the built-in table)
  i32 maxDepth;              // 0 no limit; n > 0: entries down to n levels below the folder
};

constexpr i32 kBuiltInRuleCount = 37;

// The table in use: the built-in one, or the replacement installed by SetRuleTableOverride.
const CleanRule* GetRuleTable(i32* count);
// The built-in table, whatever is installed.
const CleanRule* BuiltInRuleTable();
// Installs a replacement table (only the self-test and tests do); a null table restores the built-in one.
void SetRuleTableOverride(const CleanRule* table, i32 count);

// Thumbnail and icon cache databases: at least 14 bytes; of the first min(length, 63) bytes, lowered,
// the copy begins with "thumbcache_" or "iconcache_" and its last three bytes are ".db".
bool IsThumbCacheFile(const char* name);
// The rules that only count files modified at least 24 hours ago.
bool IsTempRule(const char* id);
bool IsThumbnailRule(const char* id);
constexpr i64 kTempMinAgeSeconds = 86400;

// Scan pump: called once before each rule is walked and on every 2048th visit of a walk (only the
// self-test sets it).
typedef void (*NScanPump)(void* user);
void SetScanPump(NScanPump pump, void* user);
void CallScanPump();           // before a rule
void CountScanPumpVisit();     // in walker callbacks
