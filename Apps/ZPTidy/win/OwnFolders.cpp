#include "OwnFolders.h"

#include <string.h>

#include "DataFolder.h"
#include "LongPathName.h"
#include "NClasses/NAppFolders.h"
#include "PathCompare.h"

namespace {
void AddForm(NOwnFolders* own, NString* form) {
  NString cut = StringNull();
  PathTextTrim(StringData(form), &cut);
  StringRelease(form);
  bool keep = StringLength(&cut) > 3 && own->count < kMaxOwnForms;
  for (i32 i = 0; keep && i < own->count; ++i) keep = !PathEqualsNoCase(StringData(&own->forms[i]), StringData(&cut));
  if (keep) {
    own->forms[own->count++] = cut;
  } else {
    StringRelease(&cut);
  }
}

// "<base>_<digits>" followed by the end or a separator: another instance's web-view folder.
bool IsWebViewSibling(const NString* base, const char* path) {
  i32 n = StringLength(base);
  if (n <= 3 || static_cast<i32>(strlen(path)) <= n + 1 || !PathPrefixEqualsNoCase(path, StringData(base), n) ||
      path[n] != '_') {
    return false;
  }
  const char* p = path + n + 1;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') ++p;
  return *p == 0 || PathTextIsSeparator(*p);
}

// Adds folder as written and in its long form (one look at the disk for each of its folders), and
// returns the long form for callers that compare against it too.
NString AddWithLongForm(NOwnFolders* own, const NString* folder) {
  NString text = StringCopy(folder);
  NString longForm = NormalizeLongPath(&text);
  NString kept = StringCopy(&longForm);
  AddForm(own, &text);
  AddForm(own, &longForm);
  return kept;
}
}  // namespace

void OwnFoldersAdd(NOwnFolders* own, const char* folder) {
  if (!folder || !*folder) return;
  NString text = StringFromCStr(folder);
  NString longForm = AddWithLongForm(own, &text);
  StringRelease(&longForm);
  StringRelease(&text);
}

void OwnFoldersLoad(NOwnFolders* own) {
  own->count = 0;
  own->webViewBase[0] = StringNull();
  own->webViewBase[1] = StringNull();
  NString data = DataDir();
  NString exe = ExeDir();
  NString crash = OwnCrashFolder();
  NString web = OwnWebViewFolder();
  OwnFoldersAdd(own, StringData(&data));
  OwnFoldersAdd(own, StringData(&exe));
  OwnFoldersAdd(own, StringData(&crash));
  // A folder taken while another instance held the first carries "_<pid>"; the family shares the base.
  i32 cut = StringFindLastChar(&web, '_');
  bool suffixed = cut > 0 && cut + 1 < StringLength(&web);
  for (i32 i = cut + 1; suffixed && i < StringLength(&web); ++i) {
    char c = StringData(&web)[i];
    suffixed = c >= '0' && c <= '9';
  }
  if (suffixed) OwnFoldersAdd(own, StringData(&web));
  if (StringLength(&web) > 0) {
    // The base (the folder itself when it carries no suffix) is both a form of the record and what the
    // sibling test compares against: its long form is taken once for both.
    NString base = suffixed ? StringLeft(&web, cut) : StringCopy(&web);
    own->webViewBase[1] = AddWithLongForm(own, &base);
    own->webViewBase[0] = base;
  }
  StringRelease(&data);
  StringRelease(&exe);
  StringRelease(&crash);
  StringRelease(&web);
}

void OwnFoldersRelease(NOwnFolders* own) {
  for (i32 i = 0; i < own->count; ++i) StringRelease(&own->forms[i]);
  own->count = 0;
  StringRelease(&own->webViewBase[0]);
  StringRelease(&own->webViewBase[1]);
}

bool IsOwnPath(const NOwnFolders* own, const char* path) {
  if (!own || !path) return false;
  for (i32 i = 0; i < own->count; ++i)
    if (PathHasPrefix(path, StringData(&own->forms[i]))) return true;
  return IsWebViewSibling(&own->webViewBase[0], path) || IsWebViewSibling(&own->webViewBase[1], path);
}

bool HoldsOwnFolder(const NOwnFolders* own, const char* path) {
  if (!own || !path || !*path) return false;
  for (i32 i = 0; i < own->count; ++i)
    if (PathHasPrefix(StringData(&own->forms[i]), path)) return true;
  return false;
}
