#include <windows.h>
#include <string.h>

#include "NClasses/NMemory.h"
#include "NClasses/NWideText.h"
#include "NClasses/NUtfConvert.h"
#include "RegistryKey.h"
#include "RegistryText.h"

NString ReadRegString(HKEY key, const wchar_t* valueName) {
  DWORD type = 0;
  DWORD size = 0;
  if (!key || RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return StringNull();
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size < 1 || size > 65536) return StringNull();
  // Four spare zero bytes terminate a value stored without its NUL, or with an odd length.
  DWORD bufferSize = size + 4;
  u8* buffer = static_cast<u8*>(MemCalloc(1, bufferSize));
  if (!buffer) return StringNull();
  DWORD got = size;
  NString out = StringNull();
  if (RegQueryValueExW(key, valueName, nullptr, &type, buffer, &got) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    const wchar_t* text = reinterpret_cast<const wchar_t*>(buffer);
    wchar_t expanded[2048];
    if (type == REG_EXPAND_SZ) {
      DWORD n = ExpandEnvironmentStringsW(text, expanded, 2048);
      if (n >= 1 && n <= 2048) text = expanded;
    }
    out = WideZToUtf8(reinterpret_cast<const wchar16*>(text));
  }
  MemFree(buffer);
  return out;
}

bool ReadRegDword(HKEY key, const wchar_t* valueName, u32* value) {
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof data;
  if (!key || RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data) {
    return false;
  }
  *value = data;
  return true;
}

bool WriteRegDword(HKEY hive, const char* subkey, const char* valueName, u32 value, NString* refusal) {
  NRegKey key;
  RegKeyInit(&key);
  i32 result = RegKeyOpen(&key, hive, subkey, KEY_SET_VALUE, true);
  bool ok = false;
  if (result == kRegKeyOk) {
    NString nameText = StringFromCStr(valueName);
    NWString name = Utf8ToWide(&nameText);
    DWORD data = value;
    ok = RegSetValueExW(static_cast<HKEY>(key.handle), reinterpret_cast<const wchar_t*>(WStringData(&name)), 0,
                        REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data) == ERROR_SUCCESS;
    WStringRelease(&name);
    StringRelease(&nameText);
  }
  RegKeyKeepRefusal(&key, result, refusal);
  RegKeyRelease(&key);
  return ok;
}
