/*
 * Holds the rules behind the installed-applications page: judging registrations, naming possible
 * leftover folders, splitting uninstall commands and building JSON. Questions about files on disk
 * go out through the callbacks in NAppProbe and NLaunchProbe. A lookup runs as AppLookupInit,
 * AppLookupVisit for the enumerated entries, AppLookupResult, then AppLookupRelease, and the
 * result points into the lookup. Strings are released by hand, so a plain assignment moves
 * ownership while StringCopy makes a second owner.
 */
#include "InstalledApps.h"

#include <string.h>

#include "AppText.h"
#include "NClasses/NPath.h"
#include "PathCompare.h"
#include "ReplyText.h"
#include "SizeText.h"
#include "StartupItems.h"

const char kAppsNote[] =
    "来源: Uninstall 注册表键。Store/MSIX 应用不在其中。点击条目可查看目录真实占用与残留数据。";
const char kSizeNotRecorded[] = "未登记";
const char kLeftoverRoaming[] = "AppData\\Roaming 配置与数据";
const char kLeftoverLocal[] = "AppData\\Local 缓存与本地数据";
const char kLeftoverProgramData[] = "ProgramData 公共数据";
const char kDetailNote[] =
    "关联数据目录按应用名与发行商在 AppData / ProgramData 下匹配。卸载主程序后可勾选将残留移入回收站。";

// Three bases with at most three candidates each give nine, the size of NAppDetailInfo::leftovers;
// another base needs a larger array. The order here is also the order of the leftovers in the
// reply.
const NLeftoverBase kLeftoverBases[3] = {
    {"%APPDATA%", kLeftoverRoaming},
    {"%LOCALAPPDATA%", kLeftoverLocal},
    {"%ProgramData%", kLeftoverProgramData},
};

namespace {

const char* const kGenericNames[] = {
    "Microsoft", "Windows",  "Google",   "Apple",    "Adobe",            "Common Files", "Internet Explorer",
    "Package Cache", "Packages", "Policies", "Temp", "Caches", "Programs", "Application Data", "Desktop",
    "Start Menu",
};

// The key is written unescaped, so it must be a plain literal.
void AppendKey(NString* out, const char* key, bool first) {
  StringAppendCStr(out, first ? "\"" : ",\"");
  StringAppendCStr(out, key);
  StringAppendCStr(out, "\":");
}

void AppendText(NString* out, const char* key, const char* value, bool first = false) {
  AppendKey(out, key, first);
  NString escaped = EscapeJsonText(value);
  StringAppendChar(out, '"');
  StringAppend(out, &escaped);
  StringAppendChar(out, '"');
  StringRelease(&escaped);
}

void AppendBool(NString* out, const char* key, bool value) {
  AppendKey(out, key, false);
  StringAppendCStr(out, value ? "true" : "false");
}

void AppendU64(NString* out, const char* key, u64 value) {
  AppendKey(out, key, false);
  NString n = U64ToText(value);
  StringAppend(out, &n);
  StringRelease(&n);
}

// The size text, or "not recorded" for 0 when zeroUnknown.
void AppendSizeText(NString* out, const char* key, u64 size, bool zeroUnknown) {
  char text[32];
  FormatSize(size, text, sizeof text);
  AppendText(out, key, (zeroUnknown && size == 0) ? AppTranslate(kSizeNotRecorded) : text);
}

bool EqualsNoCaseSep(const char* a, const char* b) { return PathEqualsNoCaseSep(a, b); }


bool FitsRef(const NUninstallEntry* e, const NAppRef* ref) {
  return (ref->scope < 0 || ref->scope == e->scope) && (ref->wow64 < 0 || ref->wow64 == e->wow64);
}

bool IsBareName(const char* path) { return !strchr(path, '\\') && !strchr(path, '/') && !strchr(path, ':'); }

// Accepts a drive path such as C:\App or a path starting with two separators; C:App and \App fail
// because they depend on the current drive or folder.
bool IsFullPath(const char* p) {
  bool drive = ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' && PathTextIsSeparator(p[2]);
  return drive || (PathTextIsSeparator(p[0]) && PathTextIsSeparator(p[1]));
}

NString SkipBlanks(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return StringFromCStr(text);
}

}  // namespace

bool IsGenericFolderName(const char* text) {
  // The limit counts bytes, so a two-letter ASCII name is refused while a single Chinese
  // character, three bytes in UTF-8, passes.
  if (!text || strlen(text) <= 2) return true;
  // Any of these in a registered name could lead the joined path out of the base folder.
  if (strchr(text, '/') || strchr(text, '\\') || strchr(text, ':') || strstr(text, "..")) return true;
  for (const char* name : kGenericNames) {
    if (EqualsNoCaseSep(text, name)) return true;
  }
  return false;
}

NString ShortAppName(const char* name) {
  if (!name) return StringNull();
  i32 end = 0;
  while (name[end] && !strchr("(/:[\\", name[end])) ++end;
  while (end > 0 && name[end - 1] == ' ') --end;
  return StringFromData(name, end);
}

// With the name Foo Editor (x64) and the publisher Foo Soft this stores base\Foo Editor (x64),
// base\Foo Editor and base\Foo Soft\Foo Editor. The publisher's folder alone is not offered, since
// it may hold data of other applications. The caller releases the stored strings; name and
// shortName must not be null because strcmp reads them.
i32 LeftoverCandidates(const char* base, const char* name, const char* shortName, const char* publisher,
                       NString out[3]) {
  i32 n = 0;
  if (!IsGenericFolderName(name)) out[n++] = PathJoin(base, name);
  if (strcmp(shortName, name) != 0 && !IsGenericFolderName(shortName)) out[n++] = PathJoin(base, shortName);
  if (!IsGenericFolderName(publisher) && !IsGenericFolderName(shortName)) {
    NString folder = PathJoin(base, publisher);
    out[n++] = PathJoin(StringData(&folder), shortName);
    StringRelease(&folder);
  }
  return n;
}

// Either sign is enough: a missing install folder or a missing uninstaller. The folder is tested
// first, so it counts even when the command runs MsiExec. A location of three bytes or fewer, such
// as C:\, is not tested.
bool IsOrphanRegistration(const NUninstallEntry* e, const NAppProbe* probe) {
  if (e->systemComponent) return false;
  const char* location = StringData(&e->installLocation);
  if (StringLength(&e->installLocation) > 3 && probe->isMissing(probe->user, location)) return true;
  if (StringLength(&e->uninstallString) <= 3) return false;
  const char* command = StringData(&e->uninstallString);
  // MsiExec belongs to the system, not to the application, so its presence or absence says nothing
  // about the registration.
  if (ContainsNoCase(command, "MsiExec")) return false;
  NString exe = probe->exePath(probe->user, command);
  bool orphan = StringLength(&exe) >= 4 && probe->isMissing(probe->user, StringData(&exe));
  StringRelease(&exe);
  return orphan;
}

void AppendAppJson(NString* out, const NUninstallEntry* e, bool orphan) {
  StringAppendChar(out, '{');
  AppendText(out, "key", StringData(&e->key), true);
  AppendText(out, "name", StringData(&e->displayName));
  AppendText(out, "publisher", StringData(&e->publisher));
  AppendText(out, "version", StringData(&e->displayVersion));
  AppendText(out, "date", StringData(&e->installDate));
  AppendText(out, "location", StringData(&e->installLocation));
  AppendU64(out, "size", e->size);
  AppendSizeText(out, "sizeText", e->size, true);
  AppendKey(out, "scope", false);
  StringAppendCStr(out, e->scope ? "1" : "0");
  AppendBool(out, "wow64", e->wow64);
  AppendBool(out, "systemComponent", e->systemComponent);
  AppendBool(out, "update", e->isUpdate);
  AppendBool(out, "hasUninstall", !StringIsEmpty(&e->uninstallString));
  AppendBool(out, "orphan", orphan);
  StringAppendChar(out, '}');
}

void AppLookupInit(NAppLookup* lookup, const NAppRef* ref) {
  // This also clears both found flags. ref.key stays a borrowed pointer, so the caller's text must
  // outlive the lookup.
  memset(lookup, 0, sizeof *lookup);
  lookup->ref = *ref;
  if (!lookup->ref.key) lookup->ref.key = "";
  UninstallEntryInit(&lookup->exact);
  UninstallEntryInit(&lookup->byName);
}

void AppLookupRelease(NAppLookup* lookup) {
  UninstallEntryRelease(&lookup->exact);
  UninstallEntryRelease(&lookup->byName);
}

// An exact key returns false, since nothing later can beat it. A display-name match is only
// remembered and the visit goes on, because an exact key may still follow; hasName keeps the first
// such match.
bool AppLookupVisit(const NUninstallEntry* e, void* user) {
  NAppLookup* lookup = static_cast<NAppLookup*>(user);
  if (StringCompareCStr(&e->key, lookup->ref.key) == 0 && FitsRef(e, &lookup->ref)) {
    CopyUninstallEntry(&lookup->exact, e);
    lookup->hasExact = true;
    return false;
  }
  if (!lookup->hasName && EqualsNoCaseSep(StringData(&e->displayName), lookup->ref.key)) {
    CopyUninstallEntry(&lookup->byName, e);
    lookup->hasName = true;
  }
  return true;
}

const NUninstallEntry* AppLookupResult(const NAppLookup* lookup) {
  if (lookup->hasExact) return &lookup->exact;
  return lookup->hasName ? &lookup->byName : nullptr;
}

bool ResolveUninstallCommand(const char* command, const NLaunchProbe* probe, NString* exe, NString* params) {
  StringRelease(exe);
  StringRelease(params);
  if (!command) return false;
  while (*command == ' ' || *command == '\t') ++command;
  NString candidate = StringNull();
  const char* rest = "";
  if (*command == '"') {
    const char* end = strchr(command + 1, '"');
    candidate = end ? StringFromData(command + 1, static_cast<i32>(end - command - 1)) : StringFromCStr(command + 1);
    rest = end ? end + 1 : "";
  } else if (IsFullPath(command)) {
    // The longest prefix ending at a blank or at the end that names an existing file.
    for (i32 i = static_cast<i32>(strlen(command)); i > 0; --i) {
      if (command[i] != ' ' && command[i] != '\0') continue;
      NString prefix = StringFromData(command, i);
      if (probe->isFile(probe->user, StringData(&prefix))) {
        // The string moves into candidate, so the loop must end here without releasing prefix.
        candidate = prefix;
        rest = command + i;
        break;
      }
      StringRelease(&prefix);
    }
  } else {
    const char* end = strchr(command, ' ');
    candidate = end ? StringFromData(command, static_cast<i32>(end - command)) : StringFromCStr(command);
    rest = end ? end : "";
  }
  const char* path = StringData(&candidate);
  bool found = false;
  if (StringLength(&candidate) > 0 && IsBareName(path)) {
    *exe = probe->systemFile(probe->user, path);
    found = !StringIsEmpty(exe);
  } else if (StringLength(&candidate) > 0 && IsFullPath(path)) {
    found = probe->isFile(probe->user, path);
    if (found) *exe = StringCopy(&candidate);
  }
  StringRelease(&candidate);
  if (!found) {
    StringRelease(exe);
    return false;
  }
  *params = SkipBlanks(rest);
  return true;
}

NString UninstallCommandLine(const NString* exe, const NString* params) {
  NString line = StringFromCStr("\"");
  StringAppend(&line, exe);
  StringAppendChar(&line, '"');
  if (!StringIsEmpty(params)) {
    StringAppendChar(&line, ' ');
    StringAppend(&line, params);
  }
  return line;
}

// All-zero bytes stand for empty strings and no leftovers. Running this on a filled structure
// would lose its strings; use AppDetailInfoRelease there.
void AppDetailInfoInit(NAppDetailInfo* info) { memset(info, 0, sizeof *info); }

void AppDetailInfoRelease(NAppDetailInfo* info) {
  NString* texts[] = {&info->key, &info->name, &info->publisher, &info->version, &info->path};
  for (NString* t : texts) StringRelease(t);
  // Only the path is owned; what points at a shared label. The Init below resets the count, so a
  // second release finds no leftovers to free.
  for (i32 i = 0; i < info->leftoverCount; ++i) StringRelease(&info->leftovers[i].path);
  AppDetailInfoInit(info);
}

NString AppDetailJson(const NAppDetailInfo* info) {
  NString out = StringFromCStr("{\"ok\":true");
  AppendText(&out, "key", StringData(&info->key));
  AppendText(&out, "name", StringData(&info->name));
  AppendText(&out, "publisher", StringData(&info->publisher));
  AppendText(&out, "version", StringData(&info->version));
  AppendText(&out, "path", StringData(&info->path));
  AppendBool(&out, "hasUninstall", info->hasUninstall);
  AppendBool(&out, "systemComponent", info->systemComponent);
  AppendU64(&out, "size", info->size);
  AppendSizeText(&out, "sizeText", info->size, true);
  AppendBool(&out, "running", info->running);
  StringAppendCStr(&out, ",\"leftovers\":[");
  u64 total = 0;
  for (i32 i = 0; i < info->leftoverCount; ++i) {
    const NLeftover& l = info->leftovers[i];
    StringAppendCStr(&out, i ? ",{" : "{");
    AppendText(&out, "path", StringData(&l.path), true);
    AppendText(&out, "what", AppTranslate(l.what));
    AppendU64(&out, "size", l.size);
    // Zero is a valid result for a leftover, so it is shown as a size, unlike the application's
    // own size above.
    AppendSizeText(&out, "sizeText", l.size, false);
    StringAppendChar(&out, '}');
    total += l.size;
  }
  StringAppendChar(&out, ']');
  AppendU64(&out, "leftoverCount", static_cast<u64>(info->leftoverCount));
  AppendU64(&out, "leftoverBytes", total);
  AppendSizeText(&out, "leftoverText", total, false);
  AppendText(&out, "note", AppTranslate(kDetailNote));
  StringAppendChar(&out, '}');
  return out;
}
