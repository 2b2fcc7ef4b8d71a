/*
 * Makes the program's directory listings show one file name as another. SetListedNameForTests
 * routes the program's import of NtQueryDirectoryFile to StandInQueryDirectoryFile, which runs the
 * real call first and then lets Rename edit the filled buffer. The name pair and the counter are
 * shared between the setter and the listing threads under g_lock.
 */
#include <windows.h>
#include <winternl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "ImportPatch.h"
#include "ListingStandIn.h"

namespace {

typedef NTSTATUS(NTAPI* NtQueryDirectoryFileFn)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);

// The one listing record the stand-in renames in: the record the file layer lists with.
constexpr FILE_INFORMATION_CLASS kIdFullDirectoryInformation = static_cast<FILE_INFORMATION_CLASS>(38);

NtQueryDirectoryFileFn g_system;
std::mutex g_lock;
std::wstring g_name, g_shownAs;  // g_name empty: nothing is renamed
int g_renamed = 0;

// Renames, in place, every entry of the answer called g_name; the caller holds g_lock.
void Rename(void* buffer) {
  BYTE* at = static_cast<BYTE*>(buffer);
  // FileNameLength counts bytes, not characters: with the two-byte wchar_t of Windows, "a.txt"
  // gives 10.
  const ULONG bytes = static_cast<ULONG>(g_name.size() * sizeof(wchar_t));
  for (;;) {
    auto* e = reinterpret_cast<FILE_ID_FULL_DIR_INFORMATION*>(at);
    // The record's name has no terminator, so the length is compared first. The match is exact,
    // case included.
    if (e->FileNameLength == bytes && memcmp(e->FileName, g_name.data(), bytes) == 0) {
      // Equal lengths keep the record's size and the offsets to later entries valid.
      memcpy(e->FileName, g_shownAs.data(), bytes);
      ++g_renamed;
    }
    // The offset is relative to the current entry, and zero marks the last one.
    if (e->NextEntryOffset == 0) break;
    at += e->NextEntryOffset;
  }
}

NTSTATUS NTAPI StandInQueryDirectoryFile(HANDLE dir, HANDLE event, PVOID routine, PVOID context, PIO_STATUS_BLOCK io,
                                         PVOID buffer, ULONG length, FILE_INFORMATION_CLASS kind, BOOLEAN single,
                                         PUNICODE_STRING pattern, BOOLEAN restart) {
  // Called without g_lock, so a slow listing holds up neither the setter nor other listings. A
  // search pattern is matched here, against the real name.
  NTSTATUS status = g_system(dir, event, routine, context, io, buffer, length, kind, single, pattern, restart);
  std::lock_guard<std::mutex> hold(g_lock);
  // An asynchronous listing would fill the buffer later; the file layer lists synchronously.
  if (status == 0 && !event && !routine && kind == kIdFullDirectoryInformation && !g_name.empty()) Rename(buffer);
  return status;
}

}  // namespace

// A null name turns renaming off while the import stays patched. Each call also restarts the
// count.
void SetListedNameForTests(const wchar_t* name, const wchar_t* shownAs) {
  static std::once_flag once;
  std::call_once(once, [] {
    g_system = reinterpret_cast<NtQueryDirectoryFileFn>(
        PatchImportOrAbort("ntdll.dll", "NtQueryDirectoryFile", reinterpret_cast<void*>(StandInQueryDirectoryFile)));
  });
  if (name && (!shownAs || wcslen(name) != wcslen(shownAs))) {
    fprintf(stderr, "the listing stand-in renames only to a name of the same length\n");
    abort();
  }
  std::lock_guard<std::mutex> hold(g_lock);
  g_name = name ? name : L"";
  g_shownAs = name ? shownAs : L"";
  g_renamed = 0;
}

// Counts entries since the last SetListedNameForTests, so a file listed twice counts twice.
int ListedNamesRenamedForTests() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_renamed;
}
