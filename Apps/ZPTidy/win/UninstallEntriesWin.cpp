/*
 * Walks the Uninstall keys root by root and builds one temporary record per subkey from its
 * registry values. A record with a display name is counted and lent to the visitor, then released.
 * When the visitor returns false, that result ends the subkey loop and, passed up through
 * VisitRoot, the loop over the roots.
 */
#include <windows.h>

#include "NClasses/NWideText.h"
#include "RegistryText.h"
#include "UninstallEntries.h"

namespace {

struct UninstallRoot {
  HKEY hive;
  const wchar_t* subkey;
  i32 scope;
  u8 wow64;
};

// The table order is the visiting order. Entries are not compared across roots, so an application
// registered in two of them is visited twice.
const UninstallRoot kUninstallRoots[] = {
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0, 0},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0, 1},
    {HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 1, 0},
    {HKEY_CURRENT_USER, L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 1, 1},
};

u64 EstimatedSizeBytes(HKEY key) {
  u32 kib = 0;
  // Widened before multiplying: 5,000,000 KiB is 5,120,000,000 bytes, more than 32 bits hold.
  return ReadRegDword(key, L"EstimatedSize", &kib) ? u64(kib) * 1024 : 0;
}

// Fills the entry from an open subkey; false when it has no DisplayName (such keys are not applications).
bool ReadEntry(HKEY key, const wchar_t* name, const UninstallRoot& root, NUninstallEntry* e) {
  // Read first so that a nameless key costs one lookup. The caller releases the record even when
  // this returns false.
  e->displayName = ReadRegString(key, L"DisplayName");
  if (StringIsEmpty(&e->displayName)) return false;
  e->key = WideZToUtf8(reinterpret_cast<const wchar16*>(name));
  e->publisher = ReadRegString(key, L"Publisher");
  e->displayVersion = ReadRegString(key, L"DisplayVersion");
  e->installDate = ReadRegString(key, L"InstallDate");
  e->installLocation = ReadRegString(key, L"InstallLocation");
  e->uninstallString = ReadRegString(key, L"UninstallString");
  e->quietUninstallString = ReadRegString(key, L"QuietUninstallString");
  e->size = EstimatedSizeBytes(key);
  e->scope = root.scope;
  e->wow64 = root.wow64;
  u32 component = 0;
  e->systemComponent = ReadRegDword(key, L"SystemComponent", &component) && component != 0;
  NString releaseType = ReadRegString(key, L"ReleaseType");
  NString parent = ReadRegString(key, L"ParentKeyName");
  e->isUpdate = IsUpdateRegistration(StringData(&releaseType), StringData(&parent));
  StringRelease(&releaseType);
  StringRelease(&parent);
  return true;
}

// Visits the entries of one root; false when the visitor stopped the walk.
bool VisitRoot(const UninstallRoot& root, NUninstallVisitor visitor, void* userData, u32* count) {
  HKEY rootKey = nullptr;
  // A root that cannot be opened returns true, so the roots after it are still visited.
  if (RegOpenKeyExW(root.hive, root.subkey, 0, KEY_READ, &rootKey) != ERROR_SUCCESS) return true;
  bool goOn = true;
  for (DWORD index = 0; goOn; ++index) {
    wchar_t name[512];
    // Set anew on each pass, because RegEnumKeyExW replaces the buffer size with the length of the
    // name.
    DWORD nameLength = 512;
    LONG rc = RegEnumKeyExW(rootKey, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    HKEY key = nullptr;
    if (RegOpenKeyExW(rootKey, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    NUninstallEntry entry;
    UninstallEntryInit(&entry);
    bool listed = ReadEntry(key, name, root, &entry);
    // The values are already in the record, so the subkey is closed before the visitor runs. The
    // root stays open and is walked by index, so a visitor that adds or deletes subkeys could make
    // the walk skip or repeat entries.
    RegCloseKey(key);
    if (listed) {
      // Counted before the call, so the entry the visitor stops on is included.
      ++*count;
      goOn = visitor(&entry, userData);
    }
    UninstallEntryRelease(&entry);
  }
  RegCloseKey(rootKey);
  return goOn;
}

}  // namespace

// The count runs across roots: ten entries in the first and a stop on the third of the second give
// 13.
u32 EnumUninstallEntries(NUninstallVisitor visitor, void* userData) {
  u32 count = 0;
  if (!visitor) return 0;
  for (const UninstallRoot& root : kUninstallRoots) {
    if (!VisitRoot(root, visitor, userData, &count)) break;
  }
  return count;
}
