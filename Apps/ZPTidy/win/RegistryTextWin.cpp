#include <windows.h>

#include <string.h>

#include "DriveInfo.h"
#include "NClasses/NMemory.h"
#include "RegistryText.h"

namespace {
const DWORD kMaxStringBytes = 65536;

HKEY OpenForQuery(void* root, const wchar_t* subkey, u32 extraAccess) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(static_cast<HKEY>(root), subkey, 0, KEY_QUERY_VALUE | extraAccess,
                    &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}
}  // namespace

NString RegGetString(void* root, const wchar_t* subkey, const wchar_t* value, u32 extraAccess) {
  HKEY key = OpenForQuery(root, subkey, extraAccess);
  if (!key) return StringNull();
  const wchar_t* name = value;
  DWORD type = 0, size = 0;
  NString out = StringNull();
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size >= 1 && size <= kMaxStringBytes) {
    // Four spare zero bytes: the stored text need not end in a NUL.
    DWORD capacity = size;
    wchar_t* buffer = static_cast<wchar_t*>(MemCalloc(1, capacity + 4));
    if (buffer && RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &capacity) == ERROR_SUCCESS &&
        capacity <= size) {
      wchar_t expanded[2048];
      DWORD n = type == REG_EXPAND_SZ ? ExpandEnvironmentStringsW(buffer, expanded, 2048) : 0;
      const wchar_t* text = n >= 1 && n <= 2048 ? expanded : buffer;
      out = WideToString(reinterpret_cast<const wchar16*>(text));
    }
    MemFree(buffer);
  }
  RegCloseKey(key);
  return out;
}

bool RegGetDword(void* root, const wchar_t* subkey, const wchar_t* value, u32* out) {
  HKEY key = OpenForQuery(root, subkey, 0);
  if (!key) return false;
  DWORD type = 0, data = 0, size = sizeof data;
  bool ok = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&data),
                             &size) == ERROR_SUCCESS &&
            type == REG_DWORD && size == sizeof data;
  RegCloseKey(key);
  if (ok) *out = data;
  return ok;
}

i32 RegGetBytes(void* root, const wchar_t* subkey, const wchar_t* value, void* out, u32 size) {
  HKEY key = OpenForQuery(root, subkey, 0);
  if (!key) return -1;
  DWORD type = 0, got = size;
  LONG rc = RegQueryValueExW(key, value, nullptr, &type, static_cast<BYTE*>(out), &got);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && got <= size ? i32(got) : -1;
}
