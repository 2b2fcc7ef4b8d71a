#include <windows.h>

#include "RegistryPath.h"
#include "RegistryText.h"

namespace {
HKEY OpenForQuery(void* root, const wchar_t* subkey, u32 extraAccess) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(static_cast<HKEY>(root), subkey, 0, KEY_QUERY_VALUE | extraAccess, &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}
}  // namespace

NString RegGetString(void* root, const wchar_t* subkey, const wchar_t* value, u32 extraAccess) {
  HKEY key = OpenForQuery(root, subkey, extraAccess);
  if (!key) return StringNull();
  NString out = ReadRegString(key, value);
  RegCloseKey(key);
  return out;
}

bool RegGetDword(void* root, const wchar_t* subkey, const wchar_t* value, u32* out) {
  HKEY key = OpenForQuery(root, subkey, 0);
  if (!key) return false;
  bool ok = ReadRegDword(key, value, out);
  RegCloseKey(key);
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
