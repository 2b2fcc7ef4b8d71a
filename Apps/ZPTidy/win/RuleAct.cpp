#include "RuleAct.h"

#include <string.h>

#include "PathCompare.h"
#include "Quarantine.h"

void CountActResult(CleanTaskResult* r, NFileActResult a) {
  switch (a) {
    case kFileActOk: r->ok++; break;
    case kFileActLocked: r->failLocked++; break;
    case kFileActDenied: r->failDenied++; break;
    case kFileActGone: r->failGone++; break;
    case kFileActChanged: r->failChanged++; break;
    default: r->failOther++; break;
  }
}

void RuleActOnFile(NRuleAct* act, const char* path, u64 size, u64 counted, bool quarantine) {
  if (!act->folder) {
    act->result->failChanged++;
    return;
  }
  NFileActResult a;
  if (quarantine) {
    const char* why = nullptr;
    a = QuarantineFileIn(act->folder, act->task, path, size, &why);
    if (why) act->result->error = why;
    if (a == kFileActOk) act->result->quarantined++;
  } else {
    // The temporary rules' age is checked again through the handle: a file refreshed since the listing
    // is too young now.
    NFileActCheck check = {act->modifiedBefore, 0, 0};
    a = VerifiedDelete(act->folder, path, kFileActFile, &check);
  }
  CountActResult(act->result, a);
  if (a != kFileActOk) return;
  act->result->processed += counted;
  ProgressAdd(act->progress, counted, 1);
}

bool FoldersOnTheWayArePlain(const char* folder, const char* path) {
  if (!folder || !path) return false;
  NString cut = StringNull();
  TrimTrailingSeparators(folder, &cut);
  i32 n = StringLength(&cut);
  i32 length = static_cast<i32>(strlen(path));
  bool plain = n > 0 && n < length && PathPrefixEqualsNoCase(path, StringData(&cut), n) &&
               (IsPathSeparator(path[n]) || IsPathSeparator(StringData(&cut)[n - 1])) &&
               IsPlainDirectory(StringData(&cut));
  for (i32 i = n + 1; plain && i < length; ++i) {
    if (!IsPathSeparator(path[i]) || IsPathSeparator(path[i - 1])) continue;
    NString head = StringFromData(path, i);
    plain = IsPlainDirectory(StringData(&head));
    StringRelease(&head);
  }
  StringRelease(&cut);
  return plain;
}
