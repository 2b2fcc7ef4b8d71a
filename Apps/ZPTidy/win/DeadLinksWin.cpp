/*
 * Searches the shortcut folders for links whose target is gone and returns the reply as JSON.
 * FindDeadLinks starts COM, expands each folder template and lets WalkShortcuts descend; each
 * shortcut's target is read by ResolveShellLink and tested, and misses are added to the shared
 * DeadLinkWalk.
 */
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "DeadLinks.h"
#include "EnvExpand.h"
#include "MissingPath.h"
#include "NClasses/NFileHelpers.h"
#include "NClasses/NPath.h"
#include "NClasses/NUtfConvert.h"
#include "NClasses/NWideText.h"

namespace {

// One walk serves all the folders, so the record limit and the comma rule span them; only label
// changes from folder to folder.
struct DeadLinkWalk {
  NString links;
  i32 count;
  const char* label;
};

// The raw target of a shortcut with its variables expanded; empty when it cannot be read or is shorter
// than 4 characters.
NString ResolveShellLink(const wchar_t* path) {
  IShellLinkW* link = nullptr;
  NString target = StringNull();
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return target;
  }
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t raw[1024] = {};
    // The raw path keeps variables such as %ProgramFiles% unexpanded. The link is only loaded and
    // read, never resolved, so the shell does not search for a moved target.
    if (SUCCEEDED(file->Load(path, STGM_READ)) && SUCCEEDED(link->GetPath(raw, 1024, nullptr, SLGP_RAWPATH))) {
      wchar_t expanded[1024];
      DWORD n = ExpandEnvironmentStringsW(raw, expanded, 1024);
      // The returned length includes the NUL: 0 is a failure, 1 an empty text and more than 1024 a
      // buffer too small. In those cases the raw path is used instead.
      target = WideZToUtf8(reinterpret_cast<const wchar16*>(n >= 2 && n <= 1024 ? expanded : raw));
    }
    file->Release();
  }
  link->Release();
  if (StringLength(&target) < 4) StringRelease(&target);
  return target;
}

// The starting folder has depth 0, so folders up to three levels below it are searched.
void WalkShortcuts(const NString* folder, i32 depth, DeadLinkWalk* walk) {
  if (depth > 3 || walk->count >= kMaxDeadLinks) return;
  NString pattern = PathJoin(StringData(folder), "*");
  NWString wide = Utf8ToWide(&pattern);
  StringRelease(&pattern);
  WIN32_FIND_DATAW data;
  HANDLE find = WStringLength(&wide) > 0
                    ? FindFirstFileW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), &data)
                    : INVALID_HANDLE_VALUE;
  WStringRelease(&wide);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // In a do-while loop, continue jumps to the condition, so FindNextFileW still moves on to the
    // next entry.
    if (data.cFileName[0] == L'.') continue;  // also hides ".cache" folders and ".x.lnk" files
    NString name = WideZToUtf8(reinterpret_cast<const wchar16*>(data.cFileName));
    NString path = PathJoin(StringData(folder), StringData(&name));
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Junctions and directory links are not entered, which prevents loops and stops the walk
      // from leaving the folder through them.
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) WalkShortcuts(&path, depth + 1, walk);
    } else if (IsShortcutFileName(StringData(&name))) {
      NWString widePath = Utf8ToWide(&path);
      NString target = WStringLength(&widePath) > 0
                           ? ResolveShellLink(reinterpret_cast<const wchar_t*>(WStringData(&widePath)))
                           : StringNull();
      WStringRelease(&widePath);
      if (!StringIsEmpty(&target) && IsMissingOnFixedDrive(StringData(&target))) {
        AppendDeadLinkJson(&walk->links, walk->count == 0, StringData(&path), StringData(&name), walk->label,
                           StringData(&target));
        walk->count++;
      }
      StringRelease(&target);
    }
    StringRelease(&path);
    StringRelease(&name);
  } while (walk->count < kMaxDeadLinks && FindNextFileW(find, &data));
  FindClose(find);
}

}  // namespace

NString FindDeadLinks() {
  // COM must be started on this thread before ResolveShellLink can create its shell link object.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  DeadLinkWalk walk = {StringNull(), 0, nullptr};
  for (const NShortcutFolder& row : kShortcutFolders) {
    NString folder = ExpandEnvUtf8(row.pathTemplate);
    if (StringLength(&folder) >= 4 && IsDirectory(&folder)) {
      walk.label = row.label;
      WalkShortcuts(&folder, 0, &walk);
    }
    StringRelease(&folder);
  }
  NString out = DeadLinksJson(&walk.links, walk.count);
  StringRelease(&walk.links);
  // S_FALSE means COM was already started here, but it still needs its matching CoUninitialize. A
  // failed start must not be balanced.
  if (com == S_OK || com == S_FALSE) CoUninitialize();
  return out;
}
