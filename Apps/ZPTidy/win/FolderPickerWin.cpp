/*
 * Shows a folder dialog and returns the choice as JSON. PickFolder reads the title and the
 * starting folder from the arguments, then uses the modern dialog or, when that cannot be created,
 * the older folder browser. Both helpers return an empty path for no choice. The calling thread
 * needs COM initialized for CoCreateInstance to succeed.
 */
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "AppText.h"
#include "DriveInfo.h"
#include "JsonScan.h"
#include "LongTask.h"
#include "NClasses/NUtfConvert.h"
#include "ReplyText.h"
#include "ShellActions.h"
#include "UserPath.h"

namespace {

const char kPickFolderTitle[] = "选择目标文件夹";

// The path the user chose with the modern dialog; empty when cancelled or on any failure.
NString PickWithDialog(IFileOpenDialog* dialog, HWND owner, const wchar_t* title, const wchar_t* initialDir) {
  NString path = StringNull();
  FILEOPENDIALOGOPTIONS options = 0;
  // The dialog's default options are read first and extended, so that setting the new flags does
  // not clear them.
  if (SUCCEEDED(dialog->GetOptions(&options)))
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(title);
  if (wcslen(initialDir) > 2) {
    IShellItem* folder = nullptr;
    // A starting folder that cannot be resolved is skipped, and the dialog opens where it would by
    // default.
    if (SUCCEEDED(SHCreateItemFromParsingName(initialDir, nullptr, IID_PPV_ARGS(&folder)))) {
      dialog->SetFolder(folder);
      folder->Release();
    }
  }
  // Show also returns a failure code when the user cancels, so the path stays empty.
  if (SUCCEEDED(dialog->Show(owner))) {
    IShellItem* item = nullptr;
    if (SUCCEEDED(dialog->GetResult(&item))) {
      PWSTR chosen = nullptr;
      if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &chosen))) {
        path = WideToString(reinterpret_cast<const wchar16*>(chosen));
        // The name was allocated by the shell and belongs to the caller, who must free it with
        // CoTaskMemFree.
        CoTaskMemFree(chosen);
      }
      item->Release();
    }
  }
  return path;
}

NString PickWithBrowser(HWND owner, const wchar_t* title) {
  BROWSEINFOW info = {};
  info.hwndOwner = owner;
  info.lpszTitle = title;
  info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
  NString path = StringNull();
  if (PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info)) {
    wchar_t chosen[MAX_PATH] = {};
    if (SHGetPathFromIDListW(list, chosen)) path = WideToString(reinterpret_cast<const wchar16*>(chosen));
    CoTaskMemFree(list);
  }
  return path;
}

}  // namespace

NString PickFolder(const char* args) {
  NString titleText = JsonFindString(args, "title");
  const char* titleUtf8 = StringLength(&titleText) ? StringData(&titleText) : AppTranslate(kPickFolderTitle);
  // A longer title is cut to the dialog's 256 units rather than dropped.
  wchar_t title[256] = {};
  NString titleCopy = StringFromCStr(titleUtf8);
  NWString wideTitle = Utf8ToWide(&titleCopy);
  // At most 255 units are copied, so the zeroed array keeps its terminator.
  i32 units = WStringLength(&wideTitle) < 255 ? WStringLength(&wideTitle) : 255;
  // A cut must not split a surrogate pair: if the 255th unit is the first half of one, only 254
  // units are kept.
  if (units > 0 && IS_HIGH_SURROGATE(WStringData(&wideTitle)[units - 1])) --units;
  for (i32 i = 0; i < units; ++i) title[i] = wchar_t(WStringData(&wideTitle)[i]);
  WStringRelease(&wideTitle);
  StringRelease(&titleCopy);
  // Released only now, because titleUtf8 may point into it.
  StringRelease(&titleText);
  NString rawDir = JsonFindString(args, "initialDir");
  NString dir = NormalizeUserPath(&rawDir);
  StringRelease(&rawDir);
  wchar_t initialDir[1024] = {};
  // The length of -1 converts the terminator too. A path that does not fit in 1024 units fails,
  // and the dialog gets no starting folder.
  if (MultiByteToWideChar(CP_UTF8, 0, StringData(&dir), -1, initialDir, 1024) <= 0) initialDir[0] = 0;
  StringRelease(&dir);

  HWND owner = GetForegroundWindow();
  NString path = StringNull();
  IFileOpenDialog* dialog = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) {
    path = PickWithDialog(dialog, owner, title, initialDir);
    dialog->Release();
  } else {
    // Reached only when the modern dialog could not be created; cancelling that dialog does not
    // open a second one.
    path = PickWithBrowser(owner, title);
  }
  NString reply = StringNull();
  if (StringLength(&path) > 0) {
    reply = StringFromCStr("{\"ok\":true,\"cancelled\":false,\"path\":\"");
    NString escaped = EscapeJsonText(StringData(&path));
    StringAppend(&reply, &escaped);
    StringRelease(&escaped);
    StringAppendCStr(&reply, "\"}");
  } else {
    // A failure inside a dialog gives the same reply as a cancel, since both leave the path empty.
    reply = StringFromCStr("{\"ok\":false,\"cancelled\":true}");
  }
  StringRelease(&path);
  return reply;
}
