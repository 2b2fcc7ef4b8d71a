/*
 * Walks the import table of the main executable in memory to find the slot its calls to a function
 * go through, then swaps the address in that slot. Calls from other modules, and addresses
 * obtained through GetProcAddress, are not affected.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ImportPatch.h"

namespace {

// Addresses in the image headers are offsets from where the module is loaded.
template <typename T>
T At(BYTE* base, DWORD rva) {
  return reinterpret_cast<T>(base + rva);
}

void** FindImport(const char* dll, const char* function) {
  BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = At<IMAGE_NT_HEADERS*>(base, static_cast<DWORD>(dos->e_lfanew));
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return nullptr;
  for (auto* d = At<IMAGE_IMPORT_DESCRIPTOR*>(base, dir.VirtualAddress); d->Name != 0; ++d) {
    if (_stricmp(At<const char*>(base, d->Name), dll) != 0 || d->OriginalFirstThunk == 0) continue;
    // The loader overwrites the FirstThunk entries with addresses, so names are read from the
    // untouched parallel table; entry n there names slot n.
    auto* names = At<IMAGE_THUNK_DATA*>(base, d->OriginalFirstThunk);
    auto* slots = At<IMAGE_THUNK_DATA*>(base, d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal carries no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = At<IMAGE_IMPORT_BY_NAME*>(base, static_cast<DWORD>(names->u1.AddressOfData));
      if (strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
        return reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  return nullptr;
}

}  // namespace

void* PatchImport(const char* dll, const char* function, void* replacement) {
  void** slot = FindImport(dll, function);
  DWORD protection;
  // Import slots are normally read-only after loading, so writing without this would fault.
  if (!slot || !VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection)) return nullptr;
  void* original = InterlockedExchangePointer(slot, replacement);
  // The last argument may not be null, or the call fails and the page stays writable; the old
  // value is not needed any more.
  VirtualProtect(slot, sizeof(void*), protection, &protection);
  return original;
}

void* PatchImportOrAbort(const char* dll, const char* function, void* replacement) {
  void* original = PatchImport(dll, function, replacement);
  if (!original) {
    fprintf(stderr, "the stand-in for %s could not be installed\n", function);
    abort();
  }
  return original;
}
