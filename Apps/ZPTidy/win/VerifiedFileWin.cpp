#include <windows.h>

#include "NClasses/NMemory.h"
#include "NClasses/NUtfConvert.h"
#include "VerifiedFile.h"

namespace {
constexpr i64 kUnixEpochFileTime = 116444736000000000LL;

NWString WideLongForm(const char* path) {
  NString longForm = LongFormOf(path);
  NWString wide = StringLength(&longForm) > 0 ? Utf8ToWide(&longForm) : WStringNull();
  StringRelease(&longForm);
  return wide;
}

const wchar_t* W(const NWString* s) { return reinterpret_cast<const wchar_t*>(WStringData(s)); }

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
  const u64 size = sizeof(FILE_NAME_INFO) + static_cast<u64>(kMaxPathUnits) * sizeof(wchar_t);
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

NString HandleFinalPath(void* h, const char* expected) {
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  wchar_t small[512];
  wchar_t* buffer = small;
  DWORD n = GetFinalPathNameByHandleW(h, buffer, 512, flags);
  // Windows answers a short buffer with the size it needs; Wine answers 0 and ERROR_MORE_DATA.
  if (n >= 512 || (n == 0 && GetLastError() == ERROR_MORE_DATA)) {
    const DWORD kMax = kMaxPathUnits + 8;
    buffer = static_cast<wchar_t*>(MemAlloc(static_cast<u64>(kMax) * sizeof(wchar_t)));
    n = buffer ? GetFinalPathNameByHandleW(h, buffer, kMax, flags) : 0;
    if (n >= kMax) n = 0;
    if (n == 0 && GetLastError() == ERROR_MORE_DATA) {
      MemFree(buffer);
      return VolumeRelativeFinalPath(h, expected);
    }
  }
  NString raw = n > 0 ? Utf16ToUtf8(reinterpret_cast<const wchar16*>(buffer), n * 2) : StringNull();
  if (buffer != small) MemFree(buffer);
  NString plain = StringLength(&raw) > 0 ? PlainFinalPath(StringData(&raw)) : StringNull();
  StringRelease(&raw);
  return plain;
}

namespace {

NFileActResult ClassifyError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return kFileActGone;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return kFileActLocked;
    case ERROR_ACCESS_DENIED: return kFileActDenied;
    case ERROR_DIRECTORY: return kFileActChanged;  // a path on the way is not a directory
    default: return kFileActOther;
  }
}

// Opens the entry itself (a link is opened, not followed) and checks that it is what is expected and
// where it is expected. On success h is open; otherwise it is closed and the class returned.
// expected null: the final path is not compared (a link removed by its own name).
NFileActResult OpenCheckedAt(const char* path, const char* expectedText, NFileActKind kind, DWORD access,
                             const NFileActCheck* check, HANDLE* out, FILE_BASIC_INFO* basic) {
  *out = INVALID_HANDLE_VALUE;
  NWString wide = WideLongForm(path);
  if (WStringLength(&wide) == 0) {
    WStringRelease(&wide);
    return kFileActOther;
  }
  NString expected = StringFromCStr(expectedText);
  HANDLE h = CreateFileW(W(&wide), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD error = GetLastError();
  WStringRelease(&wide);
  if (h == INVALID_HANDLE_VALUE) {
    StringRelease(&expected);
    return ClassifyError(error);
  }
  NFileActResult result = kFileActOk;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, basic, sizeof(*basic))) {
    result = kFileActOther;
  } else {
    DWORD a = basic->FileAttributes;
    bool reparse = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    bool directory = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (kind == kFileActFile && (reparse || directory)) result = kFileActChanged;
    if (kind == kFileActDirectory && (reparse || !directory)) result = kFileActChanged;
    if (kind == kFileActLink && !reparse) result = kFileActChanged;
  }
  if (result == kFileActOk && expectedText) {
    // The final path tells a file link (which Wine shows as a plain file) and a swapped folder on the
    // way from the entry that was listed.
    NString final = HandleFinalPath(h, StringData(&expected));
    if (!FinalPathMatches(StringData(&final), StringData(&expected))) result = kFileActChanged;
    StringRelease(&final);
  }
  StringRelease(&expected);
  if (result == kFileActOk && check && check->modifiedBefore > 0) {
    i64 ft = basic->LastWriteTime.QuadPart;
    i64 seconds = ft > kUnixEpochFileTime ? (ft - kUnixEpochFileTime) / 10000000 : 0;
    if (seconds <= 0 || seconds > check->modifiedBefore) result = kFileActChanged;
  }
  if (result == kFileActOk && check && (check->flags & kFileActCheckSize)) {
    FILE_STANDARD_INFO standard = {};
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof(standard)) ||
        static_cast<u64>(standard.EndOfFile.QuadPart) != check->size) {
      result = kFileActChanged;
    }
  }
  if (result != kFileActOk) {
    CloseHandle(h);
    return result;
  }
  *out = h;
  return kFileActOk;
}

NFileActResult OpenChecked(const NVerifiedFolder* folder, const char* path, NFileActKind kind, DWORD access,
                           const NFileActCheck* check, HANDLE* out, FILE_BASIC_INFO* basic) {
  *out = INVALID_HANDLE_VALUE;
  if (!folder || StringLength(&folder->finalPath) == 0 || !path) return kFileActOther;
  NString expected = ExpectedFinalPath(StringData(&folder->finalPath), StringData(&folder->path), path);
  NFileActResult result = StringLength(&expected) > 0
                              ? OpenCheckedAt(path, StringData(&expected), kind, access, check, out, basic)
                              : kFileActChanged;
  StringRelease(&expected);
  return result;
}

NFileActResult DeleteByHandle(HANDLE h) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  if (SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof(disposition))) return kFileActOk;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return kFileActOther;
  return ClassifyError(error);
}

void ClearReadOnly(HANDLE h, FILE_BASIC_INFO* basic) {
  if (!(basic->FileAttributes & FILE_ATTRIBUTE_READONLY)) return;
  FILE_BASIC_INFO change = {};
  change.FileAttributes = (basic->FileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
  if (change.FileAttributes != FILE_ATTRIBUTE_NORMAL) change.FileAttributes &= ~FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(h, FileBasicInfo, &change, sizeof(change));
}

// Renames the open file to target without replacing anything; the system error on failure.
DWORD RenameByHandle(HANDLE h, const NWString* target) {
  i32 units = WStringLength(target);
  u64 size = sizeof(FILE_RENAME_INFO) + static_cast<u64>(units) * sizeof(wchar_t);
  FILE_RENAME_INFO* info = static_cast<FILE_RENAME_INFO*>(MemCalloc(1, size));
  if (!info) return ERROR_NOT_ENOUGH_MEMORY;
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(units * sizeof(wchar_t));
  memcpy(info->FileName, WStringData(target), static_cast<size_t>(units) * sizeof(wchar_t));
  DWORD error = SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(size)) ? 0 : GetLastError();
  MemFree(info);
  return error;
}

// The copy half of a move across volumes: a new file (never an existing one) with the source's bytes
// and times, flushed; the source is then deleted through its handle and the copy given its attributes.
NFileActResult CopyThenDelete(HANDLE source, const FILE_BASIC_INFO* basic, const NWString* target) {
  HANDLE copy = CreateFileW(W(target), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (copy == INVALID_HANDLE_VALUE) return kFileActOther;
  const DWORD kChunk = 1 << 20;
  u8* buffer = static_cast<u8*>(MemAlloc(kChunk));
  bool ok = buffer != nullptr;
  LARGE_INTEGER zero = {};
  ok = ok && SetFilePointerEx(source, zero, nullptr, FILE_BEGIN);
  while (ok) {
    DWORD got = 0;
    if (!ReadFile(source, buffer, kChunk, &got, nullptr)) ok = false;
    if (!ok || got == 0) break;
    DWORD put = 0;
    if (!WriteFile(copy, buffer, got, &put, nullptr) || put != got) ok = false;
  }
  MemFree(buffer);
  if (ok) {
    FILE_BASIC_INFO times = *basic;
    times.ChangeTime.QuadPart = 0;
    times.FileAttributes = 0;  // unchanged until the source is gone: a read-only copy could not be undone
    ok = SetFileInformationByHandle(copy, FileBasicInfo, &times, sizeof(times)) && FlushFileBuffers(copy);
  }
  NFileActResult result = ok ? DeleteByHandle(source) : kFileActOther;
  if (result != kFileActOk) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(copy, FileDispositionInfo, &disposition, sizeof(disposition));
    CloseHandle(copy);
    return result;
  }
  FILE_BASIC_INFO attributes = {};
  attributes.FileAttributes = basic->FileAttributes ? basic->FileAttributes : FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(copy, FileBasicInfo, &attributes, sizeof(attributes));
  CloseHandle(copy);
  return kFileActOk;
}
}  // namespace

void VerifiedFolderInit(NVerifiedFolder* folder) {
  folder->path = StringNull();
  folder->finalPath = StringNull();
}

bool VerifiedFolderOpen(NVerifiedFolder* folder, const char* path) {
  VerifiedFolderRelease(folder);
  NWString wide = WideLongForm(path);
  if (WStringLength(&wide) == 0) {
    WStringRelease(&wide);
    return false;
  }
  // Wine opens the target of a Unix folder link even when asked not to, so the entry's own attributes
  // are read by name as well.
  DWORD own = GetFileAttributesW(W(&wide));
  HANDLE h = own != INVALID_FILE_ATTRIBUTES && !(own & FILE_ATTRIBUTE_REPARSE_POINT)
                 ? CreateFileW(W(&wide), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                 : INVALID_HANDLE_VALUE;
  WStringRelease(&wide);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_BASIC_INFO basic = {};
  bool ok = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic)) &&
            (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  NString final = ok ? HandleFinalPath(h, path) : StringNull();
  CloseHandle(h);
  if (!ok || StringLength(&final) == 0) {
    StringRelease(&final);
    return false;
  }
  folder->path = StringFromCStr(path);
  folder->finalPath = final;
  return true;
}

void VerifiedFolderRelease(NVerifiedFolder* folder) {
  StringRelease(&folder->path);
  StringRelease(&folder->finalPath);
}

NFileActResult VerifiedDelete(const NVerifiedFolder* folder, const char* path, NFileActKind kind,
                              const NFileActCheck* check) {
  bool clear = check && (check->flags & kFileActClearReadOnly);
  DWORD access = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE | (clear ? FILE_WRITE_ATTRIBUTES : 0);
  HANDLE h;
  FILE_BASIC_INFO basic = {};
  NFileActResult result = OpenChecked(folder, path, kind, access, check, &h, &basic);
  if (result != kFileActOk) return result;
  if (clear) ClearReadOnly(h, &basic);
  result = DeleteByHandle(h);
  CloseHandle(h);
  return result;
}

NFileActResult VerifiedMove(const NVerifiedFolder* folder, const char* path, const char* target,
                            const NFileActCheck* check) {
  NWString wideTarget = WideLongForm(target);
  if (WStringLength(&wideTarget) == 0) {
    WStringRelease(&wideTarget);
    return kFileActOther;
  }
  HANDLE h;
  FILE_BASIC_INFO basic = {};
  NFileActResult result = OpenChecked(folder, path, kFileActFile, DELETE | FILE_READ_ATTRIBUTES | FILE_READ_DATA | SYNCHRONIZE,
                                      check, &h, &basic);
  if (result == kFileActOk) {
    DWORD error = RenameByHandle(h, &wideTarget);
    if (error == ERROR_NOT_SAME_DEVICE) {
      result = CopyThenDelete(h, &basic, &wideTarget);
    } else if (error != 0) {
      result = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? kFileActOther : ClassifyError(error);
      if (result == kFileActGone) result = kFileActOther;  // the target's folder is missing
    }
    CloseHandle(h);
  }
  WStringRelease(&wideTarget);
  return result;
}

NFileActResult VerifiedDeleteSelf(const NVerifiedFolder* folder) {
  if (!folder || StringLength(&folder->finalPath) == 0) return kFileActOther;
  HANDLE h;
  FILE_BASIC_INFO basic = {};
  NFileActResult result = OpenCheckedAt(StringData(&folder->path), StringData(&folder->finalPath), kFileActDirectory,
                                        DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, nullptr, &h, &basic);
  if (result != kFileActOk) return result;
  result = DeleteByHandle(h);
  CloseHandle(h);
  return result;
}

NFileActResult DeleteLinkItself(const char* path) {
  HANDLE h;
  FILE_BASIC_INFO basic = {};
  NFileActResult result =
      OpenCheckedAt(path, nullptr, kFileActLink, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, nullptr, &h, &basic);
  if (result != kFileActOk) return result;
  result = DeleteByHandle(h);
  CloseHandle(h);
  return result;
}

bool IsLinkPath(const char* path) {
  NWString wide = WideLongForm(path);
  DWORD a = WStringLength(&wide) > 0 ? GetFileAttributesW(W(&wide)) : INVALID_FILE_ATTRIBUTES;
  WStringRelease(&wide);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {
DWORD OwnAttributes(const char* path, bool* usable) {
  NWString wide = WideLongForm(path);
  *usable = WStringLength(&wide) > 0;
  DWORD a = *usable ? GetFileAttributesW(W(&wide)) : INVALID_FILE_ATTRIBUTES;
  WStringRelease(&wide);
  return a;
}
}  // namespace

bool IsPlainDirectory(const char* path) {
  bool usable = false;
  DWORD a = OwnAttributes(path, &usable);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

i32 ProbeEntryKind(const char* path) {
  if (!path || !*path) return 3;
  bool usable = false;
  DWORD a = OwnAttributes(path, &usable);
  if (!usable) return 3;
  if (a == INVALID_FILE_ATTRIBUTES) return 1;
  return (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ? 2 : 0;
}
