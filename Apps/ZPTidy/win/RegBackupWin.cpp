#include <windows.h>

#include "AppLocks.h"
#include "DataFolder.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NMutex.h"
#include "NClasses/NUtfConvert.h"
#include "Quarantine.h"
#include "QuarantineIndex.h"
#include "RegistryKey.h"

namespace {
struct RegState {
  i32 restored;
  i32 failed;
};

const wchar_t* W(const NWString* s) { return reinterpret_cast<const wchar_t*>(WStringData(s)); }

void ApplyRecord(const char* line, i32 length, void* user) {
  RegState* s = static_cast<RegState*>(user);
  NRegRecord r;
  RegRecordInit(&r);
  if (!ParseRegRecord(line, length, &r)) {
    RegRecordRelease(&r);
    return;
  }
  NWString key = Utf8ToWide(&r.keyPath);
  u8 data[4096];
  i32 n = DecodeHexData(StringData(&r.dataHex), data, sizeof(data));
  // Only what the program itself writes comes back; any other record is one failure and creates nothing.
  if (!IsRestorableRegRecord(&r, data, n) || WStringLength(&key) == 0 || WStringLength(&key) > 511) {
    s->failed++;
    WStringRelease(&key);
    RegRecordRelease(&r);
    return;
  }
  WStringRelease(&key);
  // Reached level by level without following a link, like every key the program writes: whether the value
  // is there already is asked of the key that is then written.
  NRegKey regKey;
  RegKeyInit(&regKey);
  i32 opened = RegKeyOpen(&regKey, r.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, StringData(&r.keyPath),
                          KEY_SET_VALUE, true);
  HKEY h = static_cast<HKEY>(regKey.handle);
  if (opened != kRegKeyOk) {
    s->failed++;
  } else if (StringCompareCStr(&r.kind, "key") == 0) {
    if (regKey.created) s->restored++;
  } else {
    NWString name = Utf8ToWide(&r.valueName);
    const wchar_t* valueName = WStringLength(&name) > 0 ? W(&name) : L"";
    if (RegQueryValueExW(h, valueName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
      s->failed++;  // never overwritten
    } else if (RegSetValueExW(h, valueName, 0, static_cast<DWORD>(r.regType), data, static_cast<DWORD>(n)) ==
               ERROR_SUCCESS) {
      s->restored++;
    } else {
      s->failed++;
    }
    WStringRelease(&name);
  }
  RegKeyRelease(&regKey);
  RegRecordRelease(&r);
}
}  // namespace

i32 ApplyRegBackup(const char* data, i64 length, i32* fail) {
  RegState s = {};
  ForEachLine(data, length, [](const char* line, i32 length, void* user) {
    if (length > 8) ApplyRecord(line, length, user);
  }, &s);
  if (fail) *fail += s.failed;
  return s.restored;
}
