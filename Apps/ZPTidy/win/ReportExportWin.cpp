#include <windows.h>
#include <shellapi.h>

#include "DataFolder.h"
#include "FolderRefusal.h"
#include "JsonArgs.h"
#include "NClasses/NHeldFolder.h"
#include "NClasses/NKnownFolders.h"
#include "NClasses/NPath.h"
#include "NClasses/NUtfConvert.h"
#include "ReportExport.h"
#include "SystemLibraries.h"

namespace {

// The folder the report goes into, opened through its handle: the Desktop, or the data folder when the
// user has no Desktop folder. shown receives the folder's text (the refused one too).
u32 OpenReportFolder(NHeldFolder* out, NString* shown) {
  u32 error = KnownFolderPath(kKnownDesktop, shown);
  if (error == 0) error = HeldFolderOpenOwn(out, StringData(shown));
  if (error == kFileAtNotFound || error == kFileAtPathNotFound) {
    StringRelease(shown);
    *shown = DataDir();
    error = DataFolderOpen(out);
  }
  return error;
}

// Explorer from the Windows folder, never a program of that name found elsewhere.
void ShowInExplorer(const char* path) {
  wchar_t explorer[MAX_PATH + 1];
  if (!WindowsFilePath(L"explorer.exe", explorer, MAX_PATH + 1)) return;
  NString parameters = ExplorerSelectParameters(path);
  NWString wide = Utf8ToWide(&parameters);
  StringRelease(&parameters);
  if (WStringLength(&wide) > 0 && WStringLength(&wide) <= 1080)
    ShellExecuteW(nullptr, L"open", explorer, reinterpret_cast<const wchar_t*>(WStringData(&wide)), nullptr,
                  SW_SHOWNORMAL);
  WStringRelease(&wide);
}

}  // namespace

NString ExportReport(const char* args) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  NHeldFolder folder;
  HeldFolderInit(&folder);
  NString shown = StringNull();
  u32 refused = OpenReportFolder(&folder, &shown);
  NString name = ReportFileName(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  NString path = PathJoin(StringLength(&folder.path) > 0 ? StringData(&folder.path) : StringData(&shown), StringData(&name));
  NString timeText = ReportTimeText(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  NString title = JsonArgString(args, "title");
  NString html = JsonArgString(args, "html");
  NString document = ReportDocument(StringData(&title), StringData(&html), StringData(&timeText));
  u32 error = refused != 0 ? refused
                           : HeldFolderReplaceFile(&folder, StringData(&name), StringData(&document),
                                                   static_cast<u32>(StringLength(&document)));
  bool written = error == 0;
  if (written) ShowInExplorer(StringData(&path));
  NString why = !written && IsFolderRefusal(error) ? FolderRefusalMessage(error, StringData(&shown)) : StringNull();
  NString reply = ReportExportReply(written, StringData(&path), StringData(&why));
  NString* temps[] = {&shown, &name, &path, &timeText, &title, &html, &document, &why};
  for (NString* s : temps) StringRelease(s);
  HeldFolderRelease(&folder);
  return reply;
}
