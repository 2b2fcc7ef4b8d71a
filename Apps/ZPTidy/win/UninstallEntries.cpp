/*
 * Manages the lifetime of an uninstall record and tells updates from products. A record must be
 * initialised before it is released or copied into, because both release the strings it holds.
 */
#include "UninstallEntries.h"

#include <string.h>

void UninstallEntryInit(NUninstallEntry* entry) { memset(entry, 0, sizeof *entry); }

void UninstallEntryRelease(NUninstallEntry* entry) {
  // A string field added to the record must be listed here and copied in CopyUninstallEntry.
  NString* texts[] = {&entry->key,         &entry->displayName,     &entry->publisher,
                      &entry->displayVersion, &entry->installDate, &entry->installLocation,
                      &entry->uninstallString, &entry->quietUninstallString};
  for (NString* t : texts) StringRelease(t);
  // Zeroed again, the record can be refilled or released a second time.
  UninstallEntryInit(entry);
}

void CopyUninstallEntry(NUninstallEntry* target, const NUninstallEntry* source) {
  // Target and source must be different records, or this would empty the source before it is
  // copied.
  UninstallEntryRelease(target);
  target->key = StringCopy(&source->key);
  target->displayName = StringCopy(&source->displayName);
  target->publisher = StringCopy(&source->publisher);
  target->displayVersion = StringCopy(&source->displayVersion);
  target->installDate = StringCopy(&source->installDate);
  target->installLocation = StringCopy(&source->installLocation);
  target->uninstallString = StringCopy(&source->uninstallString);
  target->quietUninstallString = StringCopy(&source->quietUninstallString);
  target->size = source->size;
  target->scope = source->scope;
  target->wow64 = source->wow64;
  target->systemComponent = source->systemComponent;
  target->isUpdate = source->isUpdate;
}

// A parent key name settles it whatever the release type: "Security Update" matches, "update" does
// not.
bool IsUpdateRegistration(const char* releaseType, const char* parentKeyName) {
  if (parentKeyName && *parentKeyName) return true;
  if (!releaseType) return false;
  return strstr(releaseType, "Update") || strstr(releaseType, "Hotfix");
}
