/*
 * Redirects this process's HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER to two fresh keys while a
 * fixture stands, and undoes that on destruction. The static helpers keep no state and work on
 * whatever the hive handle names at that moment, so a test has to check ok() first: without the
 * redirection they would reach the real hives. Writers make missing keys on the way, while the
 * readers and dumps only open what exists.
 */
#include "RegistryFixture.h"

#include <algorithm>

namespace {

// Opens the key if it exists, else makes it with any missing levels above. The options count only
// for a key being made; an existing one keeps its kind.
bool CreateKey(HKEY hive, const std::wstring& key, DWORD options, HKEY* out) {
  return RegCreateKeyExW(hive, key.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, out, nullptr) == ERROR_SUCCESS;
}

bool SetValue(HKEY hive, const std::wstring& key, const std::wstring& name, DWORD type, const void* data, DWORD size) {
  HKEY h = nullptr;
  if (!CreateKey(hive, key, REG_OPTION_NON_VOLATILE, &h)) return false;
  bool ok = RegSetValueExW(h, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
  RegCloseKey(h);
  return ok;
}

std::string Narrow(const std::wstring& w) {
  std::string out;
  for (wchar_t c : w) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Adds the key's own line, then its values, then each subkey by recursion, with a backslash and
// the subkey's name added to the path. A REG_DWORD 258 called n in subkey a gives "value \a [n]
// type 4 = 2 1 0 0": data is printed byte by byte in decimal.
void DumpKey(HKEY key, const std::string& path, std::vector<std::string>* lines) {
  lines->push_back("key " + path);
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD nameLength = 512;
    BYTE data[4096];
    DWORD size = sizeof data;
    DWORD type = 0;
    LONG rc = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    std::string line = "value " + path + " [" + Narrow(name) + "] type " + std::to_string(type) + " =";
    for (DWORD b = 0; b < size; ++b) line += " " + std::to_string(data[b]);
    lines->push_back(line);
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD nameLength = 512;
    LONG rc = RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    HKEY sub = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    DumpKey(sub, path + "\\" + Narrow(name), lines);
    RegCloseKey(sub);
  }
}

}  // namespace

// Each fixture owns its own key directly below Software: test processes run side by side on one wineserver,
// and a shared parent that one of them deletes when it looks empty would vanish under another's open handle.
RegistryFixture::RegistryFixture() {
  static int counter = 0;
  name_ = L"Software\\ZPTidyTest_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
  RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());  // a leftover of a killed run with the same process id
  // An early return leaves ok_ false; the destructor still runs and removes what was made below
  // base_.
  if (!CreateKey(HKEY_CURRENT_USER, name_, REG_OPTION_NON_VOLATILE, &base_)) return;
  HKEY machine = nullptr;
  HKEY user = nullptr;
  if (!CreateKey(base_, L"HKLM", REG_OPTION_NON_VOLATILE, &machine)) return;
  if (!CreateKey(base_, L"HKCU", REG_OPTION_NON_VOLATILE, &user)) {
    RegCloseKey(machine);
    return;
  }
  // From here on HKEY_CURRENT_USER names the fixture's own key, so base_ and the two hive keys had
  // to be made before. The override holds for the whole process, so two fixtures must not overlap.
  bool redirected = RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine) == ERROR_SUCCESS &&
                    RegOverridePredefKey(HKEY_CURRENT_USER, user) == ERROR_SUCCESS;
  RegCloseKey(machine);
  RegCloseKey(user);
  ok_ = redirected;
}

RegistryFixture::~RegistryFixture() {
  // The overrides go first: RegDeleteTreeW below must find name_ in the real HKEY_CURRENT_USER,
  // not in the redirected one.
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  if (base_) {
    RegCloseKey(base_);
    RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
  }
}

bool RegistryFixture::SetString(HKEY hive, const std::wstring& key, const std::wstring& name, const std::wstring& value,
                                DWORD type) {
  // The size is in bytes and includes the terminating NUL: L"ab" is stored as (2 + 1) * 2 = 6
  // bytes.
  return SetValue(hive, key, name, type, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

bool RegistryFixture::SetDword(HKEY hive, const std::wstring& key, const std::wstring& name, DWORD value) {
  return SetValue(hive, key, name, REG_DWORD, &value, sizeof value);
}

bool RegistryFixture::SetBinary(HKEY hive, const std::wstring& key, const std::wstring& name,
                                const std::vector<BYTE>& data) {
  return SetValue(hive, key, name, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
}

bool RegistryFixture::MakeKey(HKEY hive, const std::wstring& key) {
  HKEY h = nullptr;
  if (!CreateKey(hive, key, REG_OPTION_NON_VOLATILE, &h)) return false;
  RegCloseKey(h);
  return true;
}

// The key must not exist yet: an existing non-volatile key would be opened as it is and still give
// true.
bool RegistryFixture::MakeVolatileKey(HKEY hive, const std::wstring& key) {
  HKEY h = nullptr;
  if (!CreateKey(hive, key, REG_OPTION_VOLATILE, &h)) return false;
  RegCloseKey(h);
  return true;
}

bool RegistryFixture::KeyExists(HKEY hive, const std::wstring& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

bool RegistryFixture::Read(HKEY hive, const std::wstring& key, const std::wstring& name, std::vector<BYTE>* data,
                           DWORD* type) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  DWORD t = 0;
  // The first query, without a buffer, yields the size and the second fetches the bytes. When the
  // key or value is missing, data keeps its old contents.
  bool ok = RegQueryValueExW(h, name.c_str(), nullptr, &t, nullptr, &size) == ERROR_SUCCESS;
  if (ok) {
    data->assign(size, 0);
    ok = RegQueryValueExW(h, name.c_str(), nullptr, &t, data->data(), &size) == ERROR_SUCCESS;
    data->resize(size);
  }
  if (type) *type = t;
  RegCloseKey(h);
  return ok;
}

std::string RegistryFixture::Dump(HKEY hive, const std::wstring& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(hive, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return "(no key)";
  std::string out = DumpOpen(h);
  RegCloseKey(h);
  return out;
}

std::string RegistryFixture::DumpOpen(HKEY key) {
  std::vector<std::string> lines;
  DumpKey(key, "", &lines);
  // Sorting makes the text independent of the order in which the registry lists values and
  // subkeys.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}
