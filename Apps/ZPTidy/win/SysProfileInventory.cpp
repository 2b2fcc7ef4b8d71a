/*
 * Turns each enumerated software or startup record into one item bag and appends it to the list
 * carried by the user pointer. A record whose bag cannot be created is dropped without ending the
 * enumeration. Only the startup visitor reads the shareable flag and the profile folder.
 */
#include "SysProfileInventory.h"

#include "SysProfile.h"
#include "SysProfileValues.h"

bool SoftwareEntryVisit(const NUninstallEntry* entry, void* user) {
  NInventoryList* inventory = static_cast<NInventoryList*>(user);
  if (entry->isUpdate) return true;
  NPropBag* bag = PropBagCreate(kProfileBagHint);
  if (!bag) return true;
  SetStringIfNotEmpty(bag, 2601, StringData(&entry->displayName));
  SetStringIfNotEmpty(bag, 2602, StringData(&entry->displayVersion));
  SetStringIfNotEmpty(bag, 2603, StringData(&entry->publisher));
  SetStringIfNotEmpty(bag, 2604, StringData(&entry->installDate));
  // A size of zero leaves the field out. The division rounds down, so 1536 is stored as 1.
  if (entry->size) PropBagSetU64(bag, 2605, entry->size / 1024);
  PropListAppendBag(inventory->list, bag);
  PropBagRelease(bag);
  return true;
}

bool StartupEntryVisit(const NStartupItem* item, void* user) {
  NInventoryList* inventory = static_cast<NInventoryList*>(user);
  NPropBag* bag = PropBagCreate(kProfileBagHint);
  if (!bag) return true;
  SetStringIfNotEmpty(bag, 2801, StringData(&item->name));
  // A command under the user's folder names the user; the shareable form keeps only the variable.
  NString command = inventory->shareable ? ShareableCommand(StringData(&item->command), inventory->profileDir)
                                         : StringCopy(&item->command);
  // The command was built as a new string on either path, so it is released after being stored.
  SetStringIfNotEmpty(bag, 2802, StringData(&command));
  StringRelease(&command);
  PropBagSetCStr(bag, 2803, item->machine ? "machine" : "user");
  PropBagSetBool(bag, 2804, item->enabled != 0);
  PropListAppendBag(inventory->list, bag);
  PropBagRelease(bag);
  return true;
}
