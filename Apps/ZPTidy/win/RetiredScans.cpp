/*
 * Fixed JSON replies for retired scans and a migration: each says unsupported, with empty lists
 * and zero counts, and looks at nothing.
 */
#include "ShellActions.h"

NString EmptyUnsupportedList() { return StringFromCStr("{\"supported\":false,\"items\":[],\"count\":0}"); }

NString UnsupportedListTask() { return EmptyUnsupportedList(); }

NString MigrationRetired() {
  return StringFromCStr(
      "{\"supported\":false,\"disabled\":true,\"targets\":[],\"items\":[],\"largeFiles\":[],\"count\":0,"
      "\"readyCount\":0,\"migratedCount\":0,\"largeFileCount\":0}");
}
