// The software inventory: the applications registered under the four Uninstall keys of the registry
// (machine-wide and per-user, native and 32-bit views). Store packages are not registered there.
#pragma once
#include "NClasses/NString.h"

// One registered application. The strings belong to the record; a visitor gets a borrowed record that
// lives only during its call and copies what it keeps.
struct NUninstallEntry {
  NString key;  // the subkey name under the Uninstall key
  NString displayName;
  NString publisher;
  NString displayVersion;
  NString installDate;  // as stored
  NString installLocation;
  NString uninstallString;
  NString quietUninstallString;  // read, never run
  u64 size;                      // EstimatedSize (KiB, a DWORD) times 1024; 0 when absent or of another type
  i32 scope;                     // 0 machine-wide, 1 per-user
  u8 wow64;                      // 1 for the WOW6432Node roots
  u8 systemComponent;            // SystemComponent is a nonzero DWORD
  u8 isUpdate;                   // see IsUpdateRegistration
};

void UninstallEntryInit(NUninstallEntry* entry);
void UninstallEntryRelease(NUninstallEntry* entry);
// Field-by-field copy into an initialised record (its old texts are released).
void CopyUninstallEntry(NUninstallEntry* target, const NUninstallEntry* source);

// Returns true to go on, false to stop the walk.
typedef bool (*NUninstallVisitor)(const NUninstallEntry* entry, void* userData);

// Visits every application with a non-empty DisplayName in root order (HKLM, HKLM WOW6432Node, HKCU,
// HKCU WOW6432Node) and subkey order. Returns the number handed to the visitor, the one it stopped on
// included. Unreadable roots, keys and values read as absent.
u32 EnumUninstallEntries(NUninstallVisitor visitor, void* userData);

// An update rather than a product: a non-empty ParentKeyName, or a ReleaseType holding "Update" or
// "Hotfix" (case-sensitive).
bool IsUpdateRegistration(const char* releaseType, const char* parentKeyName);
