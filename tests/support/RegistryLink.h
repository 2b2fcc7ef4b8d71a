// Registry links as any program of the user can make them in the user's own hive, and scratch keys for
// them to lead to. Windows builds only.
#pragma once
#include <windows.h>

#include <string>

// The key's full registry name ("\REGISTRY\USER\<sid>\Software\..."); empty when it cannot be read.
std::wstring RegistryFullName(HKEY key);

// hive\path made a link to the key named target in full; the levels above it are made as plain keys where
// missing. On destruction the link itself is deleted, never what it leads to.
class RegistryLink {
 public:
  RegistryLink(HKEY hive, const std::wstring& path, const std::wstring& target);
  ~RegistryLink();
  RegistryLink(const RegistryLink&) = delete;
  RegistryLink& operator=(const RegistryLink&) = delete;
  bool ok() const { return link_ != nullptr; }

 private:
  HKEY link_ = nullptr;
};

// A key made by its full registry name, beyond the reach of the process's redirected predefined keys (so
// "\REGISTRY\Machine\Software\..." is in the machine's hive even while a RegistryFixture stands). Deleted
// with everything below it on destruction.
class ScratchKey {
 public:
  explicit ScratchKey(const std::wstring& fullName);
  ~ScratchKey();
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;
  bool ok() const { return key_ != nullptr; }
  HKEY key() const { return key_; }
  const std::wstring& name() const { return name_; }
  // RegistryFixture::DumpOpen of the key; "(no key)" once something deleted it.
  std::string Dump() const;

 private:
  HKEY key_ = nullptr;
  std::wstring name_;
};
