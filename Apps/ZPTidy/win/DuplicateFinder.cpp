/*
 * Finds files with equal contents in passes that read more of each file while fewer files remain.
 * WalkTree feeds DuplicateCollectVisit, which fills the table; DuplicateScan then marks equal
 * sizes, fingerprints the candidates, drops extra names and lone fingerprints, hashes the rest and
 * wraps the groups in a JSON reply. The passes share the candidate flag of each slot and depend on
 * their order, since each one tests what an earlier one stored.
 */
#include "DuplicateFinder.h"

#include <string.h>

#include "CleanRules.h"
#include "DuplicateTable.h"
#include "ExcludeList.h"
#include "Exclusions.h"
#include "FileDigest.h"
#include "NClasses/NMemory.h"
#include "ReplyAppend.h"

namespace {
struct CollectState {
  NDuplicateTable* table;
  const NExcludeSet* excludes;
  NTaskProgress* progress;
  const volatile i32* cancel;
};
}  // namespace

bool DuplicateCollectVisit(const NWalkEntry* entry, void* user) {
  CollectState* s = static_cast<CollectState*>(user);
  if (TaskCancelled(s->cancel)) return false;
  CountScanPumpVisit();
  // Skipped entries return true; false is kept for a cancelled scan.
  if (entry->isDirectory || entry->isReparse || entry->isPlaceholder) return true;
  // Empty files would all match one another and waste nothing.
  if (entry->size == 0 || entry->size < s->table->minimum) return true;
  if (ExcludeSetHasPath(s->excludes, StringData(&entry->path))) return true;
  ProgressAdd(s->progress, entry->size, 1);
  ProgressSetCurrent(s->progress, StringData(&entry->name));
  DuplicateTableAdd(s->table, StringData(&entry->path), StringData(&entry->name), entry->size, entry->modified);
  return true;
}

NString DuplicateScan(const char* root, u64 minimum, NTaskProgress* progress, const volatile i32* cancel) {
  if (!root || !*root) return StringFromCStr("{\"error\":\"empty root\"}");
  ProgressBegin(progress);
  ProgressSetState(progress, 1, 10);
  ProgressSetCurrent(progress, root);
  NDuplicateTable table;
  NExcludeSet* excludes = static_cast<NExcludeSet*>(MemCalloc(1, sizeof(NExcludeSet)));
  // If the set could not be allocated, the table is not touched, and a failed table init holds no
  // slots, so the set is all there is to free.
  if (!excludes || !DuplicateTableInit(&table, minimum)) {
    MemFree(excludes);
    return StringFromCStr("{\"error\":\"oom\"}");
  }
  ExcludeSetInit(excludes);
  ExcludeSetLoad(excludes);
  CollectState collect = {&table, excludes, progress, cancel};
  NTreeWalker walker;
  WalkerInit(&walker);
  bool ok = WalkTree(&walker, root, DuplicateCollectVisit, &collect);

  // Must come before the other passes: it sets the first candidate flags and the size order that
  // the drop passes search by.
  DuplicateTableMarkSizes(&table);
  ProgressSetState(progress, 1, 45);
  NReadOnlyScan scan;
  ReadOnlyScanInit(&scan);
  for (i32 i = 0; i < table.count && !TaskCancelled(cancel); ++i) {
    NDuplicateSlot* s = &table.slots[i];
    if (!s->candidate) continue;
    bool known = false;
    // An unreadable file drops out. One whose identity is unknown stays in and is just not
    // compared as a hard link.
    if (!QuickFingerprintIn(&scan, StringData(&s->path), s->size, &s->fingerprint, &s->identity, &known))
      s->candidate = 0;
    s->hasIdentity = known;
  }
  ReadOnlyScanRelease(&scan);
  // Hard links are one file under several names: deleting one frees nothing.
  DuplicateTableDropSameFile(&table);
  // Runs after the hard links are gone, or two names of one file would vouch for each other. A
  // file with one extra link and no real copy is left alone by the step above, drops out here and
  // is not hashed.
  DuplicateTableDropLoneFingerprints(&table);

  ProgressSetState(progress, 1, 75);
  NFileHashBuffer hashBuffer;
  FileHashBufferInit(&hashBuffer);
  for (i32 i = 0; i < table.count && !TaskCancelled(cancel); ++i) {
    NDuplicateSlot* s = &table.slots[i];
    if (!s->candidate) continue;
    NString current = StringFromCStr("SHA-256: ");
    StringAppend(&current, &s->name);
    ProgressSetCurrent(progress, StringData(&current));
    StringRelease(&current);
    CountScanPumpVisit();
    // A file that cannot be hashed leaves the candidates, so it cannot appear in a group.
    if (!HashFileSha256With(&hashBuffer, StringData(&s->path), cancel, s->sha256)) s->candidate = 0;
  }
  FileHashBufferRelease(&hashBuffer);
  // A cancelled scan still writes its reply. Slots that have no hash yet are passed over by
  // DuplicateTableWriteGroups.
  bool cancelled = TaskCancelled(cancel);
  ProgressSetState(progress, cancelled ? 3 : 2, 100);

  NString groups = StringNull();
  NDuplicateSummary summary;
  DuplicateTableWriteGroups(&table, &groups, &summary);
  NString out = StringNull();
  AppendJsonText(&out, "{\"root\":", root);
  AppendJsonBool(&out, ",\"ok\":", ok);
  AppendJsonBool(&out, ",\"cancelled\":", cancelled);
  StringAppendCStr(&out, ",\"groups\":[");
  StringAppend(&out, &groups);
  AppendJsonInt(&out, "],\"groupCount\":", summary.groups);
  AppendJsonInt(&out, ",\"duplicateFiles\":", summary.duplicateFiles);
  AppendJsonU64(&out, ",\"wastedBytes\":", summary.wastedBytes);
  AppendJsonSizeText(&out, ",\"wastedText\":", summary.wastedBytes);
  // True for either limit: files left out of a full table, or groups beyond the group limit.
  AppendJsonBool(&out, ",\"truncated\":", table.dropped || summary.groupsCut);
  StringAppendChar(&out, '}');
  StringRelease(&groups);
  DuplicateTableRelease(&table);
  // This frees the entries; the set itself was allocated separately and is freed next.
  ExcludeSetRelease(excludes);
  MemFree(excludes);
  return out;
}

NString ZpDuplicateScanTask(const char* root, i64 minimum, NTaskProgress* progress, const volatile i32* cancel) {
  return DuplicateScan(root, static_cast<u64>(minimum), progress, cancel);
}
