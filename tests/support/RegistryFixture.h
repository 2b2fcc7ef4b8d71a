// A private registry for one test: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER of this process are redirected
// to two fresh keys below the real HKEY_CURRENT_USER, so the code under test reads and writes exactly the
// fixture's keys and the prefix's own hives stay untouched. Windows builds only.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

class RegistryFixture {
 public:
  RegistryFixture();
  ~RegistryFixture();
  RegistryFixture(const RegistryFixture&) = delete;
  RegistryFixture& operator=(const RegistryFixture&) = delete;

  bool ok() const { return ok_; }

  // Writers and readers on the redirected hives (pass HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER).
  static bool SetString(HKEY hive, const std::wstring& key, const std::wstring& name, const std::wstring& value,
                        DWORD type = REG_SZ);
  static bool SetDword(HKEY hive, const std::wstring& key, const std::wstring& name, DWORD value);
  static bool SetBinary(HKEY hive, const std::wstring& key, const std::wstring& name, const std::vector<BYTE>& data);
  static bool MakeKey(HKEY hive, const std::wstring& key);
  // A volatile key: creating a non-volatile key below it fails, which makes a chosen write fail.
  static bool MakeVolatileKey(HKEY hive, const std::wstring& key);
  static bool KeyExists(HKEY hive, const std::wstring& key);
  // The value's bytes and type; false when it is missing.
  static bool Read(HKEY hive, const std::wstring& key, const std::wstring& name, std::vector<BYTE>* data,
                   DWORD* type = nullptr);
  // Every value and subkey below key, as text lines, for before/after comparisons.
  static std::string Dump(HKEY hive, const std::wstring& key);
  // The same below a key already open.
  static std::string DumpOpen(HKEY key);

 private:
  HKEY base_ = nullptr;  // the real HKEY_CURRENT_USER\Software\ZPTidyTest_<process>_<n>
  std::wstring name_;
  bool ok_ = false;
};
