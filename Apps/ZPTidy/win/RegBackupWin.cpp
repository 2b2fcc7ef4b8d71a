#include <windows.h>

#include "AppLocks.h"
#include "DataFolder.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NMutex.h"
#include "NClasses/NUtfConvert.h"
#include "Quarantine.h"
#include "QuarantineIndex.h"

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
  HKEY h = nullptr;
  DWORD disposition = 0;
  LONG rc = RegCreateKeyExW(r.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, W(&key), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &h, &disposition);
  WStringRelease(&key);
  if (rc != ERROR_SUCCESS) {
    s->failed++;
    RegRecordRelease(&r);
    return;
  }
  if (StringCompareCStr(&r.kind, "key") == 0) {
    if (disposition == REG_CREATED_NEW_KEY) s->restored++;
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
  RegCloseKey(h);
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
