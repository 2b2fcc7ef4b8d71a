#include <windows.h>
#include <winternl.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "NFileAt.h"
#include "NMemory.h"
#include "NUtfConvert.h"

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                               FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);
extern "C" BOOLEAN NTAPI RtlEqualUnicodeString(PCUNICODE_STRING, PCUNICODE_STRING, BOOLEAN);

namespace {
constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr FILE_INFORMATION_CLASS kRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
constexpr FILE_INFORMATION_CLASS kLinkInformation = static_cast<FILE_INFORMATION_CLASS>(11);
constexpr FILE_INFORMATION_CLASS kDispositionInformation = static_cast<FILE_INFORMATION_CLASS>(13);
constexpr FILE_INFORMATION_CLASS kDispositionInformationEx = static_cast<FILE_INFORMATION_CLASS>(64);
constexpr FILE_INFORMATION_CLASS kIdFullDirectoryInformation = static_cast<FILE_INFORMATION_CLASS>(38);
constexpr FILE_INFORMATION_CLASS kAllInformation = static_cast<FILE_INFORMATION_CLASS>(18);
constexpr FILE_INFORMATION_CLASS kInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);

constexpr ULONG kDispositionDelete = 0x1, kDispositionOnClose = 0x8, kDispositionIgnoreReadOnly = 0x10;
constexpr NTSTATUS kStatusNoMemory = static_cast<NTSTATUS>(0xC0000017);
constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kStatusBufferOverflow = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000F);

// How a transient file is kept.
enum TransientHow : u32 {
  kKeepByClearing = 1,  // created under its name; the close-time delete is taken back
  kKeepByLink = 2,      // created under a temporary name; its name is added as a second link
  kKeepMarked = 3,      // a copy made under its name, marked for deletion until it is complete
};

HANDLE Raw(const NFileHandle* h) { return reinterpret_cast<HANDLE>(h->value); }

u32 Error(NTSTATUS status) {
  if (status >= 0) return 0;
  // The system maps a pending delete to "access denied", which a file that may not be read gives too.
  if (status == kStatusDeletePending) return kFileAtDeletePending;
  // A folder where a file was asked for: "not of the kind asked" as for the other way round, not the
  // "access denied" the system maps it to.
  if (status == kStatusFileIsADirectory) return ERROR_DIRECTORY;
  return static_cast<u32>(RtlNtStatusToDosError(status));
}

// What a system or file system answers for an information class or flag it does not offer (Wine 8 has
// no extended disposition at all; older Windows, and some file systems, lack it or hard links).
bool Unsupported(NTSTATUS status) {
  switch (static_cast<u32>(status)) {
    case 0xC0000002:  // not implemented
    case 0xC0000003:  // invalid information class
    case 0xC000000D:  // invalid parameter
    case 0xC0000010:  // invalid device request
    case 0xC00000BB:  // not supported
      return true;
    default: return false;
  }
}

NTSTATUS SetDispositionEx(HANDLE h, ULONG flags) {
  IO_STATUS_BLOCK io = {};
  return NtSetInformationFile(h, &io, &flags, sizeof(flags), kDispositionInformationEx);
}

ACCESS_MASK AccessOf(u32 access) {
  ACCESS_MASK a = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  if (access & kFileAtReadData) a |= FILE_READ_DATA;
  if (access & kFileAtWriteData) a |= FILE_WRITE_DATA | FILE_APPEND_DATA;
  if (access & kFileAtWriteAttributes) a |= FILE_WRITE_ATTRIBUTES;
  if (access & kFileAtDelete) a |= DELETE;
  if (access & kFileAtList) a |= FILE_LIST_DIRECTORY | FILE_TRAVERSE;
  if (access & kFileAtAppendData) a |= FILE_APPEND_DATA;
  return a;
}

ULONG ShareOf(u32 access) {
  if (access & kFileAtExclusive) return 0;
  if (access & kFileAtHold) return FILE_SHARE_READ | FILE_SHARE_WRITE;
  return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}

ULONG OptionsOf(u32 kind) {
  ULONG o = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;
  if (kind == kFileAtFile) o |= FILE_NON_DIRECTORY_FILE;
  if (kind == kFileAtDirectory) o |= FILE_DIRECTORY_FILE;
  return o;
}

// name below dir (empty: dir's own folder again), opened or created there; the name is never parsed as
// a path.
u32 OpenRelativeRaw(const NFileHandle* dir, const NWString* name, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, NFileHandle* out) {
  UNICODE_STRING us;
  us.Buffer = reinterpret_cast<PWSTR>(const_cast<wchar16*>(WStringData(name)));
  us.Length = us.MaximumLength = static_cast<USHORT>(WStringLength(name) * 2);
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, Raw(dir), nullptr);
  IO_STATUS_BLOCK io = {};
  HANDLE h = nullptr;
  NTSTATUS status = NtCreateFile(&h, access, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition, options, nullptr, 0);
  if (status < 0) return Error(status);
  out->value = reinterpret_cast<i64>(h);
  return 0;
}

// One segment below dir, opened or created there.
u32 OpenRelative(const NFileHandle* dir, const char* name, u32 access, ULONG disposition, ULONG options,
                 NFileHandle* out) {
  if (!dir || dir->value == -1 || !out || out->value != -1) return ERROR_INVALID_PARAMETER;
  if (!FileAtNameValid(name)) return ERROR_INVALID_NAME;
  NString text = StringFromCStr(name);
  NWString wide = Utf8ToWide(&text);
  StringRelease(&text);
  u32 error = OpenRelativeRaw(dir, &wide, AccessOf(access), ShareOf(access), disposition, options, out);
  WStringRelease(&wide);
  return error;
}

// Gives the entry h holds the name inside the folder dir holds, never replacing an existing entry: a
// rename or a further link (the two information records share their layout). The new name is looked up
// in the folder the handle holds, not by a path.
NTSTATUS SetName(HANDLE h, HANDLE dir, const char* name, FILE_INFORMATION_CLASS what, bool replace = false) {
  NString text = StringFromCStr(name);
  NWString wide = Utf8ToWide(&text);
  StringRelease(&text);
  i32 units = WStringLength(&wide);
  u64 size = sizeof(FILE_RENAME_INFO) + static_cast<u64>(units) * sizeof(wchar_t);
  FILE_RENAME_INFO* info = static_cast<FILE_RENAME_INFO*>(MemCalloc(1, size));
  if (!info) {
    WStringRelease(&wide);
    return kStatusNoMemory;
  }
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = dir;
  info->FileNameLength = static_cast<DWORD>(units * sizeof(wchar_t));
  memcpy(info->FileName, WStringData(&wide), static_cast<size_t>(units) * sizeof(wchar_t));
  WStringRelease(&wide);
  IO_STATUS_BLOCK io = {};
  NTSTATUS status = NtSetInformationFile(h, &io, info, static_cast<ULONG>(size), what);
  MemFree(info);
  return status;
}

constexpr u32 kNewFileAccess = kFileAtReadData | kFileAtWriteData | kFileAtWriteAttributes | kFileAtDelete;

u32 CreateDeletedOnClose(const NFileHandle* dir, const char* name, NFileHandle* out) {
  return OpenRelative(dir, name, kNewFileAccess, FILE_CREATE, OptionsOf(kFileAtFile) | FILE_DELETE_ON_CLOSE, out);
}

// A name for the file while it is written, unused in dir: this process's and a counter's.
u32 CreateUnderTemporaryName(const NFileHandle* dir, const char* suffix, bool deleteOnClose, NFileHandle* out) {
  static std::atomic<u32> counter{0};
  u32 error = ERROR_ALREADY_EXISTS;
  for (i32 tries = 0; tries < 16 && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS); ++tries) {
    char name[48];
    snprintf(name, sizeof(name), "~%lx-%x%s", static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned>(counter.fetch_add(1)), suffix);
    error = deleteOnClose ? CreateDeletedOnClose(dir, name, out) : FileAtCreate(dir, name, out);
  }
  return error;
}

// Where neither way of keeping a close-time-deleted file is offered: a copy under the name, marked for
// deletion right after its creation and kept once whole; the transient one goes with its close.
u32 KeepByMarkedCopy(NFileAtTransient* t) {
  NFileHandle copy;
  FileHandleInit(&copy);
  u32 error = OpenRelative(t->dir, StringData(&t->name), kNewFileAccess, FILE_CREATE, OptionsOf(kFileAtFile), &copy);
  if (error != 0) return error;
  NFileAtInfo times;
  bool ok = FileAtSetDeletePending(&copy, true) == 0 && FileAtCopyData(&t->file, &copy) && FileAtQuery(&t->file, &times) &&
            FileAtSetBasic(&copy, &times, false) == 0 && FileFlush(&copy) && FileAtSetDeletePending(&copy, false) == 0;
  if (!ok) {
    FileAtSetDeletePending(&copy, true);
    FileHandleClose(&copy);
    return ERROR_WRITE_FAULT;
  }
  FileHandleClose(&t->file);
  t->file = copy;
  t->how = kKeepMarked;
  return 0;
}

// Wine cannot give the final path of a file whose path is longer than MAX_PATH. Its name within its
// volume can be had, and is taken when the handle's volume is the one of the expected path's drive.
NString VolumeRelativeFinalPath(HANDLE h, const char* expected) {
  if (!expected || !expected[0] || expected[1] != ':') return StringNull();
  BY_HANDLE_FILE_INFORMATION info;
  wchar_t root[4] = {static_cast<wchar_t>(expected[0]), L':', L'\\', 0};
  DWORD serial = 0;
  if (!GetFileInformationByHandle(h, &info) ||
      !GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) ||
      serial != info.dwVolumeSerialNumber) {
    return StringNull();
  }
  const u64 size = sizeof(FILE_NAME_INFO) + 32767ull * sizeof(wchar_t);
  FILE_NAME_INFO* name = static_cast<FILE_NAME_INFO*>(MemAlloc(size));
  NString out = StringNull();
  if (name && GetFileInformationByHandleEx(h, FileNameInfo, name, static_cast<DWORD>(size)) &&
      name->FileNameLength > 0 && name->FileName[0] == L'\\') {
    NString rest = Utf16ToUtf8(reinterpret_cast<const wchar16*>(name->FileName), name->FileNameLength);
    out = StringFromData(expected, 2);
    StringAppend(&out, &rest);
    StringRelease(&rest);
  }
  MemFree(name);
  return out;
}
}  // namespace

u32 FileAtOpenPath(const char* longPath, u32 access, u32 kind, NFileHandle* out) {
  if (!longPath || !out || out->value != -1) return ERROR_INVALID_PARAMETER;
  NString text = StringFromCStr(longPath);
  NWString wide = Utf8ToWide(&text);
  StringRelease(&text);
  if (WStringLength(&wide) == 0) {
    WStringRelease(&wide);
    return ERROR_INVALID_NAME;
  }
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), AccessOf(access), ShareOf(access),
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD error = GetLastError();
  WStringRelease(&wide);
  if (h == INVALID_HANDLE_VALUE) return error ? error : ERROR_GEN_FAILURE;
  FILE_BASIC_INFO basic = {};
  bool isDirectory = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic)) &&
                     (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  if ((kind == kFileAtFile && isDirectory) || (kind == kFileAtDirectory && !isDirectory)) {
    CloseHandle(h);
    return ERROR_DIRECTORY;
  }
  out->value = reinterpret_cast<i64>(h);
  return 0;
}

u32 FileAtOpen(const NFileHandle* dir, const char* name, u32 access, u32 kind, NFileHandle* out) {
  return OpenRelative(dir, name, access, FILE_OPEN, OptionsOf(kind), out);
}

u32 FileAtCreate(const NFileHandle* dir, const char* name, NFileHandle* out) {
  return OpenRelative(dir, name, kNewFileAccess, FILE_CREATE, OptionsOf(kFileAtFile), out);
}

u32 FileAtCreateTemporary(const NFileHandle* dir, const char* suffix, NFileHandle* out) {
  return CreateUnderTemporaryName(dir, suffix, false, out);
}

u32 FileAtCreateDirectory(const NFileHandle* dir, const char* name, NFileHandle* out) {
  return OpenRelative(dir, name, kFileAtList, FILE_OPEN_IF, OptionsOf(kFileAtDirectory), out);
}

u32 FileAtCreateNewDirectory(const NFileHandle* dir, const char* name, NFileHandle* out) {
  return OpenRelative(dir, name, kFileAtList, FILE_CREATE, OptionsOf(kFileAtDirectory), out);
}

bool FileAtQuery(const NFileHandle* h, NFileAtInfo* out) {
  memset(out, 0, sizeof(*out));
  if (!h || h->value == -1) return false;
  // One call answers all of it (the change time aside, which nothing here needs).
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(Raw(h), &info)) return false;
  auto ticks = [](const FILETIME& t) { return static_cast<i64>((static_cast<u64>(t.dwHighDateTime) << 32) | t.dwLowDateTime); };
  out->attributes = info.dwFileAttributes;
  out->links = info.nNumberOfLinks;
  bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out->size = directory ? 0 : (static_cast<u64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out->creationTime = ticks(info.ftCreationTime);
  out->lastAccessTime = ticks(info.ftLastAccessTime);
  out->lastWriteTime = ticks(info.ftLastWriteTime);
  out->identity.volume = info.dwVolumeSerialNumber;
  out->identity.index = (static_cast<u64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool FileAtQueryOpened(const NFileHandle* h, NFileAtInfo* out, NString* volumeName) {
  memset(out, 0, sizeof(*out));
  if (volumeName) StringRelease(volumeName);
  if (!h || h->value == -1) return false;
  // Room for a name as long as the system allows; most fit the first buffer.
  const ULONG kHeader = offsetof(FILE_ALL_INFORMATION, NameInformation.FileName);
  u8 small[kHeader + 1024 * sizeof(wchar_t)] __attribute__((aligned(8)));
  u8* buffer = small;
  ULONG size = sizeof(small);
  IO_STATUS_BLOCK io = {};
  NTSTATUS status = NtQueryInformationFile(Raw(h), &io, buffer, size, kAllInformation);
  if (status == kStatusBufferOverflow) {
    size = kHeader + 32768 * sizeof(wchar_t);
    buffer = static_cast<u8*>(MemAlloc(size));
    status = buffer ? NtQueryInformationFile(Raw(h), &io, buffer, size, kAllInformation) : kStatusNoMemory;
  }
  const FILE_ALL_INFORMATION* all = reinterpret_cast<const FILE_ALL_INFORMATION*>(buffer);
  bool ok = status >= 0;
  if (ok) {
    out->attributes = all->BasicInformation.FileAttributes;
    out->links = all->StandardInformation.NumberOfLinks;
    bool directory = (out->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out->size = directory ? 0 : static_cast<u64>(all->StandardInformation.EndOfFile.QuadPart);
    out->creationTime = all->BasicInformation.CreationTime.QuadPart;
    out->lastAccessTime = all->BasicInformation.LastAccessTime.QuadPart;
    out->lastWriteTime = all->BasicInformation.LastWriteTime.QuadPart;
    out->identity.index = static_cast<u64>(all->InternalInformation.IndexNumber.QuadPart);
    ULONG bytes = all->NameInformation.FileNameLength;
    if (volumeName && bytes <= size - kHeader) {
      *volumeName = Utf16ToUtf8(reinterpret_cast<const wchar16*>(all->NameInformation.FileName), bytes);
    }
  }
  if (buffer != small) MemFree(buffer);
  return ok;
}

bool FileAtQueryIndex(const NFileHandle* h, u64* index) {
  if (!h || h->value == -1) return false;
  LARGE_INTEGER number = {};  // FILE_INTERNAL_INFORMATION
  IO_STATUS_BLOCK io = {};
  if (NtQueryInformationFile(Raw(h), &io, &number, sizeof(number), kInternalInformation) < 0) return false;
  *index = static_cast<u64>(number.QuadPart);
  return true;
}

u32 FileAtSetDeletePending(const NFileHandle* h, bool pending) {
  if (!h || h->value == -1) return ERROR_INVALID_HANDLE;
  FILE_DISPOSITION_INFORMATION disposition = {static_cast<BOOLEAN>(pending ? TRUE : FALSE)};
  IO_STATUS_BLOCK io = {};
  return Error(NtSetInformationFile(Raw(h), &io, &disposition, sizeof(disposition), kDispositionInformation));
}

u32 FileAtSetDeletePendingKeepingReadOnly(const NFileHandle* h) {
  if (!h || h->value == -1) return ERROR_INVALID_HANDLE;
  return Error(SetDispositionEx(Raw(h), kDispositionDelete | kDispositionIgnoreReadOnly));
}

u32 FileAtRename(const NFileHandle* h, const NFileHandle* dir, const char* name) {
  if (!h || h->value == -1 || !dir || dir->value == -1) return ERROR_INVALID_HANDLE;
  if (!FileAtNameValid(name)) return ERROR_INVALID_NAME;
  return Error(SetName(Raw(h), Raw(dir), name, kRenameInformation));
}

u32 FileAtRenameReplacing(const NFileHandle* h, const NFileHandle* dir, const char* name) {
  if (!h || h->value == -1 || !dir || dir->value == -1) return ERROR_INVALID_HANDLE;
  if (!FileAtNameValid(name)) return ERROR_INVALID_NAME;
  return Error(SetName(Raw(h), Raw(dir), name, kRenameInformation, true));
}

u32 FileAtLockShared(const NFileHandle* h) {
  if (!h || h->value == -1) return ERROR_INVALID_HANDLE;
  OVERLAPPED at = {};
  return LockFileEx(Raw(h), LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at) ? 0 : GetLastError();
}

void FileAtUnlock(const NFileHandle* h) {
  if (!h || h->value == -1) return;
  OVERLAPPED at = {};
  UnlockFileEx(Raw(h), 0, MAXDWORD, MAXDWORD, &at);
}

u32 FileAtSetBasic(const NFileHandle* h, const NFileAtInfo* from, bool attributes) {
  if (!h || h->value == -1) return ERROR_INVALID_HANDLE;
  FILE_BASIC_INFO basic = {};
  basic.CreationTime.QuadPart = from->creationTime;
  basic.LastAccessTime.QuadPart = from->lastAccessTime;
  basic.LastWriteTime.QuadPart = from->lastWriteTime;
  basic.ChangeTime.QuadPart = 0;
  basic.FileAttributes = attributes ? (from->attributes ? from->attributes : FILE_ATTRIBUTE_NORMAL) : 0;
  return SetFileInformationByHandle(Raw(h), FileBasicInfo, &basic, sizeof(basic)) ? 0 : GetLastError();
}

u32 FileAtSetAttributes(const NFileHandle* h, u32 attributes) {
  if (!h || h->value == -1) return ERROR_INVALID_HANDLE;
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(Raw(h), FileBasicInfo, &basic, sizeof(basic)) ? 0 : GetLastError();
}

namespace {
// One entry of a listing buffer as the callers see it; false when its name has no UTF-8 form.
bool EntryOf(const FILE_ID_FULL_DIR_INFORMATION* e, NString* name, NFileAtEntry* out) {
  const wchar16* units = reinterpret_cast<const wchar16*>(e->FileName);
  *name = Utf16ExactInUtf8(units, e->FileNameLength) ? Utf16ToUtf8(units, e->FileNameLength) : StringNull();
  *out = {StringData(name), e->FileAttributes, static_cast<u64>(e->EndOfFile.QuadPart),
          static_cast<u64>(e->AllocationSize.QuadPart), e->LastWriteTime.QuadPart,
          static_cast<u64>(e->FileId.QuadPart)};
  return StringLength(name) > 0;
}

bool IsDots(const FILE_ID_FULL_DIR_INFORMATION* e) {
  u32 units = e->FileNameLength / sizeof(wchar_t);
  const wchar_t* w = e->FileName;
  return (units == 1 && w[0] == L'.') || (units == 2 && w[0] == L'.' && w[1] == L'.');
}
}  // namespace

u32 FileAtList(const NFileHandle* dir, NFileAtListFn fn, void* user) {
  if (!dir || dir->value == -1 || !fn) return ERROR_INVALID_PARAMETER;
  const ULONG kBuffer = 64 * 1024;
  u8* buffer = static_cast<u8*>(MemAlloc(kBuffer));
  if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
  u32 error = 0;
  bool first = true, going = true, unnamed = false;
  while (going) {
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = NtQueryDirectoryFile(Raw(dir), nullptr, nullptr, nullptr, &io, buffer, kBuffer,
                                           kIdFullDirectoryInformation, FALSE, nullptr, first ? TRUE : FALSE);
    first = false;
    if (status == kStatusNoMoreFiles) break;
    if (status < 0) {
      error = Error(status);
      break;
    }
    ULONG offset = 0;
    for (;;) {
      const FILE_ID_FULL_DIR_INFORMATION* e = reinterpret_cast<const FILE_ID_FULL_DIR_INFORMATION*>(buffer + offset);
      if (!IsDots(e)) {
        NString name;
        NFileAtEntry entry;
        if (EntryOf(e, &name, &entry)) {
          going = fn(&entry, user);
        } else {
          unnamed = true;
        }
        StringRelease(&name);
      }
      if (!going || e->NextEntryOffset == 0) break;
      offset += e->NextEntryOffset;
    }
  }
  MemFree(buffer);
  if (error == 0 && unnamed && going) error = ERROR_INVALID_NAME;
  return error;
}

u32 FileAtFind(const NFileHandle* dir, const char* name, NFileAtEntry* out, NString* found) {
  StringRelease(found);
  if (!dir || dir->value == -1 || !out) return ERROR_INVALID_PARAMETER;
  if (!FileAtNameValid(name)) return ERROR_INVALID_NAME;
  // A folder handle keeps the pattern of its first listing, so the pattern goes to a handle of its own,
  // opened again through dir (an empty name there is dir's folder itself).
  NFileHandle own;
  FileHandleInit(&own);
  NWString none = WStringNull();
  u32 error = OpenRelativeRaw(dir, &none, AccessOf(kFileAtList), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              FILE_OPEN, OptionsOf(kFileAtDirectory), &own);
  if (error != 0) return error;
  NString text = StringFromCStr(name);
  NWString wide = Utf8ToWide(&text);
  StringRelease(&text);
  UNICODE_STRING pattern;
  pattern.Buffer = reinterpret_cast<PWSTR>(const_cast<wchar16*>(WStringData(&wide)));
  pattern.Length = pattern.MaximumLength = static_cast<USHORT>(WStringLength(&wide) * 2);
  const ULONG kBuffer = 16 * 1024;
  u8* buffer = static_cast<u8*>(MemAlloc(kBuffer));
  error = buffer ? static_cast<u32>(ERROR_FILE_NOT_FOUND) : static_cast<u32>(ERROR_NOT_ENOUGH_MEMORY);
  bool exact = false;
  // The pattern may match more than the name (a name holding a wildcard, or names that differ in case
  // only where the folder tells case apart): the entry spelt exactly so wins, else the first that
  // equals it ignoring case.
  for (bool first = true; buffer && !exact; first = false) {
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = NtQueryDirectoryFile(Raw(&own), nullptr, nullptr, nullptr, &io, buffer, kBuffer,
                                           kIdFullDirectoryInformation, FALSE, &pattern, first ? TRUE : FALSE);
    if (status == kStatusNoMoreFiles || status == kStatusNoSuchFile) break;
    if (status < 0) {
      error = Error(status);
      break;
    }
    for (ULONG offset = 0;;) {
      const FILE_ID_FULL_DIR_INFORMATION* e = reinterpret_cast<const FILE_ID_FULL_DIR_INFORMATION*>(buffer + offset);
      UNICODE_STRING listed;
      listed.Buffer = const_cast<PWSTR>(e->FileName);
      listed.Length = listed.MaximumLength = static_cast<USHORT>(e->FileNameLength);
      bool same = RtlEqualUnicodeString(&listed, &pattern, FALSE);
      if (same || (error != 0 && RtlEqualUnicodeString(&listed, &pattern, TRUE))) {
        NString spelt;
        NFileAtEntry entry;
        if (EntryOf(e, &spelt, &entry)) {
          StringRelease(found);
          *found = spelt;
          *out = entry;
          out->name = StringData(found);
          error = 0;
          exact = same;
        } else {
          StringRelease(&spelt);
        }
      }
      if (exact || e->NextEntryOffset == 0) break;
      offset += e->NextEntryOffset;
    }
  }
  MemFree(buffer);
  WStringRelease(&wide);
  FileHandleClose(&own);
  return error;
}

NString FileAtFinalPath(const NFileHandle* handle, const char* driveHint) {
  if (!handle || handle->value == -1) return StringNull();
  HANDLE h = Raw(handle);
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  wchar_t small[512];
  wchar_t* buffer = small;
  DWORD n = GetFinalPathNameByHandleW(h, buffer, 512, flags);
  // Windows answers a short buffer with the size it needs; Wine answers 0 and ERROR_MORE_DATA.
  if (n >= 512 || (n == 0 && GetLastError() == ERROR_MORE_DATA)) {
    const DWORD kMax = 32767 + 8;
    buffer = static_cast<wchar_t*>(MemAlloc(static_cast<u64>(kMax) * sizeof(wchar_t)));
    n = buffer ? GetFinalPathNameByHandleW(h, buffer, kMax, flags) : 0;
    if (n >= kMax) n = 0;
    if (n == 0 && GetLastError() == ERROR_MORE_DATA) {
      MemFree(buffer);
      return VolumeRelativeFinalPath(h, driveHint);
    }
  }
  NString raw = n > 0 ? Utf16ToUtf8(reinterpret_cast<const wchar16*>(buffer), n * 2) : StringNull();
  if (buffer != small) MemFree(buffer);
  NString plain = StringLength(&raw) > 0 ? FileAtPlainPath(StringData(&raw)) : StringNull();
  StringRelease(&raw);
  return plain;
}

void FileAtTransientInit(NFileAtTransient* t) {
  FileHandleInit(&t->file);
  t->dir = nullptr;
  t->name = StringNull();
  t->how = 0;
  t->kept = false;
}

u32 FileAtTransientCreate(const NFileHandle* dir, const char* name, NFileAtTransient* out) {
  if (!dir || dir->value == -1 || !out || out->file.value != -1) return ERROR_INVALID_PARAMETER;
  if (!FileAtNameValid(name)) return ERROR_INVALID_NAME;
  u32 error = CreateDeletedOnClose(dir, name, &out->file);
  if (error != 0) return error;
  // Asking again for the close-time delete the file already has changes nothing, and tells whether the
  // system can take it back later.
  NTSTATUS status = SetDispositionEx(Raw(&out->file), kDispositionDelete | kDispositionOnClose);
  out->how = kKeepByClearing;
  if (status < 0) {
    FileHandleClose(&out->file);  // still empty, and gone with the close
    if (!Unsupported(status)) return Error(status);
    error = CreateUnderTemporaryName(dir, ".part", true, &out->file);
    if (error != 0) return error;
    out->how = kKeepByLink;
  }
  out->dir = dir;
  out->name = StringFromCStr(name);
  out->kept = false;
  return 0;
}

u32 FileAtTransientKeep(NFileAtTransient* t) {
  if (!t || t->file.value == -1) return ERROR_INVALID_HANDLE;
  if (t->kept) return 0;
  NTSTATUS status;
  if (t->how == kKeepByClearing) {
    status = SetDispositionEx(Raw(&t->file), kDispositionOnClose);
  } else {
    // The temporary name keeps its close-time delete; the file stays under its own name.
    status = SetName(Raw(&t->file), Raw(t->dir), StringData(&t->name), kLinkInformation);
    if (Unsupported(status)) {
      u32 error = KeepByMarkedCopy(t);
      t->kept = error == 0;
      return error;
    }
  }
  t->kept = status >= 0;
  return Error(status);
}

void FileAtTransientRelease(NFileAtTransient* t) {
  FileHandleClose(&t->file);
  StringRelease(&t->name);
  t->dir = nullptr;
  t->kept = false;
}

bool FileAtCopyData(const NFileHandle* source, const NFileHandle* out) {
  const i32 kChunk = 1 << 20;
  u8* buffer = static_cast<u8*>(MemAlloc(kChunk));
  if (!buffer) return false;
  NFileHandle in = *source;  // borrowed: seeking does not change who owns it
  bool ok = FileSeek(&in, 0, 0);
  while (ok) {
    i32 got = FileReadBuffer(&in, buffer, kChunk);
    if (got < 0) ok = false;
    if (got <= 0) break;
    DWORD put = 0;
    ok = WriteFile(Raw(out), buffer, static_cast<DWORD>(got), &put, nullptr) && put == static_cast<DWORD>(got);
  }
  MemFree(buffer);
  return ok;
}
