/*
 * Makes registry links and scratch keys, using ntdll's native calls where the Win32 ones do not
 * reach: keys named in full, and deletion through an open handle. RegistryLink creates its key
 * with the Win32 call and stores the target in it; ScratchKey is created by full name. Both hold
 * their handle until destruction, when the key is deleted through it and the handle closed.
 */
#include "RegistryLink.h"

#include <winternl.h>

#include "RegistryFixture.h"

namespace {

typedef NTSTATUS(NTAPI* NtCreateKeyFn)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, ULONG, UNICODE_STRING*, ULONG, ULONG*);
typedef NTSTATUS(NTAPI* NtOpenKeyFn)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
typedef NTSTATUS(NTAPI* NtQueryKeyFn)(HANDLE, ULONG, void*, ULONG, ULONG*);
typedef NTSTATUS(NTAPI* NtDeleteKeyFn)(HANDLE);

// Gives null when ntdll has no such export, so callers test the result. The cast checks nothing:
// Fn must match the export's real signature.
template <typename Fn>
Fn Nt(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// Deletes the key behind the handle, which for a link opened as such is the link itself. The
// handle stays open and is still the caller's to close.
void DeleteOpenKey(HKEY key) {
  NtDeleteKeyFn remove = Nt<NtDeleteKeyFn>("NtDeleteKey");
  if (remove) remove(key);
}

// Attributes naming a key by its full name, from no root handle.
void FullNameAttributes(const std::wstring& name, UNICODE_STRING* text, OBJECT_ATTRIBUTES* attributes) {
  // The buffer is borrowed, so name and text must both outlive the attributes. Length counts bytes
  // without the NUL: 20 characters give 40.
  text->Buffer = const_cast<wchar_t*>(name.c_str());
  text->Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text->MaximumLength = text->Length;
  InitializeObjectAttributes(attributes, text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
}

HKEY CreateByFullName(const std::wstring& name, ULONG options) {
  UNICODE_STRING text;
  OBJECT_ATTRIBUTES attributes;
  FullNameAttributes(name, &text, &attributes);
  HANDLE key = nullptr;
  ULONG disposition = 0;
  NtCreateKeyFn create = Nt<NtCreateKeyFn>("NtCreateKey");
  if (!create || create(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, options, &disposition) < 0) return nullptr;
  return static_cast<HKEY>(key);
}

}  // namespace

std::wstring RegistryFullName(HKEY key) {
  NtQueryKeyFn query = Nt<NtQueryKeyFn>("NtQueryKey");
  static const ULONG kKeyNameInformation = 3;
  std::wstring buffer(4096, L'\0');
  ULONG got = 0;
  if (!query || query(key, kKeyNameInformation, &buffer[0], ULONG(buffer.size() * sizeof(wchar_t)), &got) < 0) return L"";
  // The result starts with a 4-byte length, which fills two wchar_t, so the name begins at index
  // 2. The length is in bytes: "\REGISTRY\USER" reports 28, and 28 / 2 gives its 14 characters.
  ULONG bytes = *reinterpret_cast<ULONG*>(&buffer[0]);
  return std::wstring(&buffer[2], bytes / sizeof(wchar_t));
}

RegistryLink::RegistryLink(HKEY hive, const std::wstring& path, const std::wstring& target) {
  // "Software\A\Link" splits into parent "Software\A" and leaf "Link". Without a backslash the
  // parent is the hive itself, which must not be closed at the end.
  size_t cut = path.rfind(L'\\');
  HKEY parent = hive;
  if (cut != std::wstring::npos &&
      RegCreateKeyExW(hive, path.substr(0, cut).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parent, nullptr) !=
          ERROR_SUCCESS) {
    return;
  }
  std::wstring leaf = cut == std::wstring::npos ? path : path.substr(cut + 1);
  HKEY link = nullptr;
  if (RegCreateKeyExW(parent, leaf.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS | KEY_CREATE_LINK,
                      nullptr, &link, nullptr) == ERROR_SUCCESS) {
    // The target without its terminating NUL: the system reads the length as given.
    if (RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.c_str()),
                       DWORD(target.size() * sizeof(wchar_t))) == ERROR_SUCCESS) {
      // Set only once the target is stored, so ok() never reports a link without one.
      link_ = link;
    } else {
      DeleteOpenKey(link);
      RegCloseKey(link);
    }
  }
  if (parent != hive) RegCloseKey(parent);
}

RegistryLink::~RegistryLink() {
  if (!link_) return;
  DeleteOpenKey(link_);
  RegCloseKey(link_);
}

ScratchKey::ScratchKey(const std::wstring& fullName) : name_(fullName) {
  // An existing key of this name is opened, and the destructor then deletes it too, so the name
  // has to be the test's own.
  key_ = CreateByFullName(fullName, REG_OPTION_NON_VOLATILE);
}

ScratchKey::~ScratchKey() {
  if (!key_) return;
  // Contents go first, because NtDeleteKey refuses a key that still has subkeys.
  RegDeleteTreeW(key_, nullptr);
  DeleteOpenKey(key_);
  RegCloseKey(key_);
}

std::string ScratchKey::Dump() const {
  // Opened afresh by name: the key this object holds may have been deleted under it.
  UNICODE_STRING text;
  OBJECT_ATTRIBUTES attributes;
  FullNameAttributes(name_, &text, &attributes);
  NtOpenKeyFn open = Nt<NtOpenKeyFn>("NtOpenKey");
  HANDLE h = nullptr;
  if (!open || open(&h, KEY_READ, &attributes) < 0) return "(no key)";
  std::string out = RegistryFixture::DumpOpen(static_cast<HKEY>(h));
  RegCloseKey(static_cast<HKEY>(h));
  return out;
}
