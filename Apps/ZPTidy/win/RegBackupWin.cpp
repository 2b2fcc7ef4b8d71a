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
  // Only keys the program itself changes come back; any other record creates nothing.
  if (!IsRestorableRegKey(r.machine, StringData(&r.keyPath)) || WStringLength(&key) == 0 ||
      WStringLength(&key) > 511) {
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
  } else if (StringCompareCStr(&r.kind, "value") == 0) {
    NWString name = Utf8ToWide(&r.valueName);
    const wchar_t* valueName = WStringLength(&name) > 0 ? W(&name) : L"";
    if (RegQueryValueExW(h, valueName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
      s->failed++;  // never overwritten
    } else {
      u8 data[4096];
      i32 n = DecodeHexData(StringData(&r.dataHex), data, sizeof(data));
      DWORD type = static_cast<DWORD>(r.regType);
      if (RegSetValueExW(h, valueName, 0, type, data, static_cast<DWORD>(n)) == ERROR_SUCCESS) {
        s->restored++;
      } else {
        s->failed++;
      }
    }
    WStringRelease(&name);
  }
  RegCloseKey(h);
  RegRecordRelease(&r);
}
}  // namespace

i32 RestoreRegistryBackup(const char* task, i32* fail) {
  if (!IsValidTaskId(task)) return 0;
  NByteArray data = BytesEmpty();
  {
    NMutexScope lock(QuarantineLock());
    NString path = QuarantineDir();
    StringAppendCStr(&path, "\\");
    StringAppendCStr(&path, task);
    StringAppendCStr(&path, "\\reg_backup.jsonl");
    NFileHandle h;
    FileHandleInit(&h);
    if (FileOpenRead(&h, &path)) {
      u64 size = FileSize(&h);
      if (size >= 1 && static_cast<i64>(size) <= kMaxRegBackupBytes) {
        i32 got = 0;
        data = FileRead(&h, static_cast<i32>(size), &got);
        if (got != static_cast<i32>(size)) BytesRelease(&data);
      }
    }
    FileHandleClose(&h);
    StringRelease(&path);
  }
  RegState s = {};
  ForEachLine(reinterpret_cast<const char*>(BytesData(&data)), BytesSize(&data), [](const char* line, i32 length, void* user) {
    if (length > 8) ApplyRecord(line, length, user);
  }, &s);
  BytesRelease(&data);
  if (fail) *fail += s.failed;
  return s.restored;
}
