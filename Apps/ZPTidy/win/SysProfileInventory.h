// The profile's software and startup sections: visitors of the inventory enumerations that turn each
// record into an item bag of a list.
#pragma once
#include "NClasses/NPropList.h"
#include "StartupItems.h"
#include "UninstallEntries.h"

struct NInventoryList {
  NPropList* list;
  bool shareable;           // startup commands: the user's folder written as %USERPROFILE%
  const char* profileDir;   // the user's folder, or null
};

// Registrations marked as updates are skipped; both visitors always go on.
bool SoftwareEntryVisit(const NUninstallEntry* entry, void* inventoryList);
bool StartupEntryVisit(const NStartupItem* item, void* inventoryList);
