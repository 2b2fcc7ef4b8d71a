/*
 * Lists the programs Windows starts at sign-in, read from the Run and RunOnce registry keys and
 * the two Startup folders. EnumStartupItems walks the registry rows first and the folders after
 * them, builds an NStartupItem per entry and passes it to a visitor, which ends the whole walk by
 * returning false. The item is released as soon as the visitor returns, so a visitor must copy
 * what it wants to keep. ListStartupItems turns the walk into a JSON reply, and ToggleStartupItem
 * uses the same walk to find the entry to switch.
 */
#include <windows.h>
#include <shlobj.h>

#include "AppText.h"
#include "CommandExePath.h"
#include "MissingPath.h"
#include "ReplyText.h"
#include "NClasses/NUtfConvert.h"
#include "NClasses/NWideText.h"
#include "RegistryKey.h"
#include "RegistryText.h"
#include "StartupItems.h"

const char kStartupNote[] = "来源: Windows 开机启动项 (Run / 启动文件夹)，采用任务管理器同源 StartupApproved 无损开关。";

namespace {

const wchar_t kApprovedRun[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
const wchar_t kApprovedRun32[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run32";
const wchar_t kApprovedFolder[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder";

// One registry key to list. The approved path is opened under the same hive as subkey, so
// kApprovedRun serves both the machine and the user row, while the WOW6432Node row has its state
// in Run32.
struct RunLocation {
  HKEY hive;
  const wchar_t* subkey;
  const wchar_t* approved;  // null: no StartupApproved state
  i32 source;
  u8 machine;
};

const RunLocation kRunLocations[] = {
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", kApprovedRun, kStartupRun, 1},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", kApprovedRun32, kStartupRun, 1},
    {HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", kApprovedRun, kStartupRun, 0},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", nullptr, kStartupRunOnce, 1},
    {HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", nullptr, kStartupRunOnce, 0},
};

struct StartupFolderRow {
  int csidl;
  HKEY hive;
  u8 machine;
};

const StartupFolderRow kStartupFolders[] = {
    {CSIDL_STARTUP, HKEY_CURRENT_USER, 0},
    {CSIDL_COMMON_STARTUP, HKEY_LOCAL_MACHINE, 1},
};

NString Utf8Of(const wchar_t* text) { return WideZToUtf8(reinterpret_cast<const wchar16*>(text)); }

// Reads the on/off state kept beside an entry. A missing key or value counts as enabled, because
// an entry that was never switched has no state stored.
bool ApprovedEnabled(HKEY hive, const wchar_t* approvedKey, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, approvedKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return true;
  u8 data[32] = {};
  // Goes in as the buffer's capacity and comes back as the number of bytes stored, which
  // StartupApprovedEnabled needs to judge the data.
  DWORD size = sizeof data;
  LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, data, &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return true;  // missing, or longer than 32 bytes
  return StartupApprovedEnabled(data, static_cast<i32>(size));
}

// Visits the values of one Run location; false when the visitor stopped the walk. The Run key is reached
// without following a link: what it lists decides which item a toggle writes for.
bool VisitRunLocation(const RunLocation& row, NStartupVisitor visitor, void* userData, u32* count) {
  NRegKey runKey;
  RegKeyInit(&runKey);
  NString subkey = Utf8Of(row.subkey);
  i32 opened = RegKeyOpen(&runKey, row.hive, StringData(&subkey), KEY_READ, false);
  StringRelease(&subkey);
  // A key that cannot be opened counts as an empty one: true lets the walk go on to the next
  // location.
  if (opened != kRegKeyOk) {
    RegKeyRelease(&runKey);
    return true;
  }
  HKEY key = static_cast<HKEY>(runKey.handle);
  bool goOn = true;
  for (DWORD index = 0; goOn; ++index) {
    wchar_t name[512];
    DWORD nameLength = 512;
    LONG rc = RegEnumValueW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // A name that does not fit the 512-character buffer, terminator included, fails here and is
    // passed over; the loop still advances index.
    if (rc != ERROR_SUCCESS) continue;
    NStartupItem item;
    StartupItemInit(&item);
    item.command = ReadRegString(key, name);
    if (!StringIsEmpty(&item.command)) {
      item.name = Utf8Of(name);
      item.image = CommandToExePath(StringData(&item.command));
      // Both HKLM Run rows share source and machine flag, so this text is what tells them apart
      // when a toggle picks the approval key.
      item.location = Utf8Of(row.subkey);
      item.source = row.source;
      item.machine = row.machine;
      item.enabled = row.approved ? ApprovedEnabled(row.hive, row.approved, name) : 1;
      // Counted before the visitor runs, so the entry that stops the walk is included.
      ++*count;
      goOn = visitor(&item, userData);
    }
    StartupItemRelease(&item);
  }
  RegKeyRelease(&runKey);
  return goOn;
}

// The leading-dot test also drops the "." and ".." entries that FindFirstFileW reports.
bool SkippedFolderEntry(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || data.cFileName[0] == L'.' ||
         lstrcmpiW(data.cFileName, L"desktop.ini") == 0;
}

bool VisitStartupFolder(const StartupFolderRow& row, NStartupVisitor visitor, void* userData, u32* count) {
  wchar_t folder[MAX_PATH + 1] = {};
  if (!SHGetSpecialFolderPathW(nullptr, folder, row.csidl, FALSE) || !folder[0]) return true;
  // Room for a folder of MAX_PATH characters plus the backslash, the asterisk and the terminator.
  wchar_t pattern[MAX_PATH + 3];
  wsprintfW(pattern, L"%s\\*", folder);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return true;
  bool goOn = true;
  NString location = Utf8Of(folder);
  do {
    // In a do-while loop, continue jumps to the condition, so FindNextFileW still moves on to the
    // next file.
    if (SkippedFolderEntry(data)) continue;
    NStartupItem item;
    StartupItemInit(&item);
    item.name = Utf8Of(data.cFileName);
    item.command = StringCopy(&location);
    StringAppendChar(&item.command, '\\');
    StringAppend(&item.command, &item.name);
    // The image is the file in the folder itself; a shortcut is not resolved to its target.
    item.image = StringCopy(&item.command);
    item.location = StringCopy(&location);
    item.source = kStartupFolder;
    item.machine = row.machine;
    // The approval value is named after the file with its extension, such as "App.lnk".
    item.enabled = ApprovedEnabled(row.hive, kApprovedFolder, data.cFileName);
    ++*count;
    goOn = visitor(&item, userData);
    StartupItemRelease(&item);
  } while (goOn && FindNextFileW(find, &data));
  FindClose(find);
  StringRelease(&location);
  return goOn;
}

}  // namespace

u32 EnumStartupItems(NStartupVisitor visitor, void* userData) {
  u32 count = 0;
  if (!visitor) return 0;
  for (const RunLocation& row : kRunLocations) {
    if (!VisitRunLocation(row, visitor, userData, &count)) return count;
  }
  for (const StartupFolderRow& row : kStartupFolders) {
    if (!VisitStartupFolder(row, visitor, userData, &count)) return count;
  }
  return count;
}

namespace {

struct StartupListState {
  NString* out;
  u32 count;
};

bool ListVisit(const NStartupItem* item, void* user) {
  StartupListState* s = static_cast<StartupListState*>(user);
  if (s->count++) StringAppendChar(s->out, ',');
  // An entry whose image path could not be worked out is not reported as an orphan.
  bool orphan = !StringIsEmpty(&item->image) && IsMissingOnFixedDrive(StringData(&item->image));
  AppendStartupItemJson(s->out, item, orphan);
  return true;
}

}  // namespace

NString ListStartupItems() {
  NString out = StringFromCStr("{\"items\":[");
  // The state points at out, so ListVisit writes the items straight between the opening text above
  // and the closing bracket below.
  StartupListState state = {&out, 0};
  EnumStartupItems(ListVisit, &state);
  StringAppendCStr(&out, "],\"count\":");
  NString count = U64ToText(state.count);
  StringAppend(&out, &count);
  StringRelease(&count);
  StringAppendCStr(&out, ",\"note\":\"");
  NString note = EscapeJsonText(AppTranslate(kStartupNote));
  StringAppend(&out, &note);
  StringRelease(&note);
  StringAppendCStr(&out, "\"}");
  return out;
}
