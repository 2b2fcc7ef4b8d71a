#include <windows.h>
#include <shellapi.h>

#include "DataFolder.h"
#include "EnvExpand.h"
#include "JsonArgs.h"
#include "NClasses/NFileHelpers.h"
#include "NClasses/NPath.h"
#include "NClasses/NUtfConvert.h"
#include "ReportExport.h"
#include "SystemLibraries.h"
#include "TextFile.h"

namespace {

NString ReportFolder() {
  NString desktop = ExpandPathTemplate("%USERPROFILE%\\Desktop");
  if (StringLength(&desktop) >= 4 && IsDirectory(&desktop)) return desktop;
  StringRelease(&desktop);
  return DataDir();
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
  NString folder = ReportFolder();
  NString name = ReportFileName(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  NString path = PathJoin(StringData(&folder), StringData(&name));
  NString timeText = ReportTimeText(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  NString title = JsonArgString(args, "title");
  NString html = JsonArgString(args, "html");
  NString document = ReportDocument(StringData(&title), StringData(&html), StringData(&timeText));
  bool written = StringLength(&folder) > 0 && WriteTextFileAtomic(StringData(&path), StringData(&document));
  if (written) ShowInExplorer(StringData(&path));
  NString reply = ReportExportReply(written, StringData(&path));
  NString* temps[] = {&folder, &name, &path, &timeText, &title, &html, &document};
  for (NString* s : temps) StringRelease(s);
  return reply;
}
