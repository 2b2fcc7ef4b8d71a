#include <windows.h>

#include "GatePath.h"
#include "NClasses/NFileAt.h"
#include "NClasses/NMemory.h"
#include "VerifiedFile.h"
#include "NClasses/NUtfConvert.h"

namespace {
inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The final path of an existing file or folder, links followed; empty when it cannot be opened.
NString FinalPathOf(const NString* path) {
  // The text is already in its normalised form; the prefix keeps the system from normalising it again
  // and lifts the length limit.
  NString prefixed = StringFromCStr("\\\\?\\");
  StringAppend(&prefixed, path);
  NWString wide = Utf8ToWide(&prefixed);
  StringRelease(&prefixed);
  if (WStringLength(&wide) == 0) {
    WStringRelease(&wide);
    return StringNull();
  }
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  WStringRelease(&wide);
  if (h == INVALID_HANDLE_VALUE) return StringNull();
  NFileHandle held = {reinterpret_cast<i64>(h)};
  NString out = FileAtFinalPath(&held, StringData(path));
  CloseHandle(h);
  return out;
}

// Opens what path leads to for reading its attributes, links followed; false when it cannot be opened.
bool OpenFollowed(const char* canonicalPath, NFileHandle* out) {
  FileHandleInit(out);
  if (!canonicalPath || !*canonicalPath) return false;
  NString text = StringFromCStr(canonicalPath);
  NString prefixed = PathTextLongForm(StringData(&text));
  StringRelease(&text);
  if (StringLength(&prefixed) == 0) {
    StringRelease(&prefixed);
    return false;
  }
  // An empty card reader or a lost network drive must fail quietly, not raise the system's error box.
  DWORD oldMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  NWString wide = Utf8ToWide(&prefixed);
  StringRelease(&prefixed);
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  WStringRelease(&wide);
  SetThreadErrorMode(oldMode, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out->value = reinterpret_cast<i64>(h);
  return true;
}
}  // namespace

bool GatePathIdentity(const char* canonicalPath, NFileIdentity* out) {
  NFileHandle held;
  if (!OpenFollowed(canonicalPath, &held)) return false;
  NFileAtInfo info;
  bool ok = FileAtQuery(&held, &info);
  FileHandleClose(&held);
  if (ok) *out = info.identity;
  return ok;
}

bool GatePathOpen(const char* canonicalPath, NGatePathOpened* out) {
  *out = {};
  if (!OpenFollowed(canonicalPath, &out->handle)) return false;
  if (!FileAtQueryIndex(&out->handle, &out->index)) {
    FileHandleClose(&out->handle);
    return false;
  }
  return true;
}

bool GatePathOpenedIs(NGatePathOpened* opened, const NFileIdentity* id) {
  if (opened->index != id->index) return false;
  if (!opened->volumeAsked) {
    NFileAtInfo info;
    opened->volumeAsked = true;
    // Asked of the same handle: the very file whose index matched.
    opened->volumeKnown = FileAtQuery(&opened->handle, &info) && info.identity.index == opened->index;
    opened->volume = info.identity.volume;
  }
  return opened->volumeKnown && opened->volume == id->volume;
}

void GatePathOpenedClose(NGatePathOpened* opened) { FileHandleClose(&opened->handle); }

NString GateResolvedPath(const char* canonicalPath) {
  if (!canonicalPath || !IsAsciiLetter(canonicalPath[0]) || canonicalPath[1] != ':' || canonicalPath[2] != '\\') {
    return StringNull();
  }
  NString head = StringFromCStr(canonicalPath);
  NString tail = StringNull();
  NString result = StringNull();
  // An empty card reader or a lost network drive must fail quietly, not raise the system's error box.
  DWORD oldMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  // Climb until an existing leading part is found; the drive root ends the climb.
  for (;;) {
    NString final = FinalPathOf(&head);
    if (StringLength(&final) > 0) {
      StringAppend(&final, &tail);
      result = GateCanonicalPath(StringData(&final));
      StringRelease(&final);
      break;
    }
    StringRelease(&final);
    i32 cut = StringFindLastChar(&head, '\\');
    if (cut < 2 || StringLength(&head) <= 3) break;
    NString rest = StringMid(&head, cut);
    StringAppend(&rest, &tail);
    StringRelease(&tail);
    tail = rest;
    NString shorter = StringLeft(&head, cut == 2 ? 3 : cut);
    StringRelease(&head);
    head = shorter;
  }
  SetThreadErrorMode(oldMode, nullptr);
  StringRelease(&head);
  StringRelease(&tail);
  return result;
}
