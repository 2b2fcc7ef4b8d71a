/*
 * Fills the software and startup sections by running an inventory enumeration into a new list and
 * then storing that list with its count.
 */
#include "SystemFolders.h"
#include "SysProfile.h"
#include "SysProfileInventory.h"
#include "SysProfileSections.h"

namespace {
void StoreInventory(NPropBag* bag, u32 countTag, u32 listTag, NPropList* list) {
  PropBagSetU32(bag, countTag, PropListCount(list));
  PropBagSetList(bag, listTag, list);
  PropListRelease(list);
}
}  // namespace

void CollectSoftware(NPropBag* bag, bool shareable) {
  // The folder can be null here because SoftwareEntryVisit never reads it.
  NInventoryList inventory = {PropListCreate(kProfileListHint), shareable, nullptr};
  if (!inventory.list) return;
  EnumUninstallEntries(SoftwareEntryVisit, &inventory);
  StoreInventory(bag, 2610, 2611, inventory.list);
}

void CollectStartup(NPropBag* bag, bool shareable) {
  NString profile = SystemFolderOf("USERPROFILE");
  NInventoryList inventory = {PropListCreate(kProfileListHint), shareable, StringData(&profile)};
  if (inventory.list) {
    EnumStartupItems(StartupEntryVisit, &inventory);
    StoreInventory(bag, 2810, 2811, inventory.list);
  }
  // Released last, since the inventory holds only a pointer into this text during the enumeration.
  StringRelease(&profile);
}
