/*
 * Holds the platform-neutral half of the broken-shortcut search: the folders to look in, the file
 * name test and the JSON text of the reply. Records are appended one by one to a single string,
 * which DeadLinksJson then wraps.
 */
#include "DeadLinks.h"

#include <string.h>

#include "AppText.h"
#include "ReplyText.h"

const NShortcutFolder kShortcutFolders[4] = {
    {"%USERPROFILE%\\Desktop", "个人桌面"},
    {"%PUBLIC%\\Desktop", "公共桌面"},
    {"%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs", "当前用户开始菜单"},
    {"%ProgramData%\\Microsoft\\Windows\\Start Menu\\Programs", "系统公共开始菜单"},
};

bool IsShortcutFileName(const char* name) {
  size_t n = name ? strlen(name) : 0;
  // A bare ".lnk" has no name before the extension and is refused; the length test also keeps the
  // pointer below inside the string.
  if (n <= 4) return false;
  const char* s = name + n - 4;
  return s[0] == '.' && (s[1] | 0x20) == 'l' && (s[2] | 0x20) == 'n' && (s[3] | 0x20) == 'k';
}

// Only the first record omits the leading comma. All four values are escaped, the translated label
// included.
void AppendDeadLinkJson(NString* out, bool first, const char* path, const char* name, const char* label,
                        const char* target) {
  const char* keys[] = {"path", "name", "location", "target"};
  const char* values[] = {path, name, AppTranslate(label), target};
  for (i32 i = 0; i < 4; ++i) {
    StringAppendCStr(out, i ? ",\"" : (first ? "{\"" : ",{\""));
    StringAppendCStr(out, keys[i]);
    StringAppendCStr(out, "\":\"");
    NString escaped = EscapeJsonText(values[i]);
    StringAppend(out, &escaped);
    StringRelease(&escaped);
    StringAppendChar(out, '"');
  }
  StringAppendChar(out, '}');
}

// links points to one string of already joined records, not to an array; count is only printed, so
// it must match the records in that string.
NString DeadLinksJson(const NString* links, i32 count) {
  NString out = StringFromCStr("{\"supported\":true,\"linkCount\":");
  NString n = IntToText(count);
  StringAppend(&out, &n);
  StringRelease(&n);
  StringAppendCStr(&out, ",\"emptyCount\":0,\"links\":[");
  StringAppend(&out, links);
  StringAppendCStr(&out, "],\"emptyDirs\":[]}");
  return out;
}
