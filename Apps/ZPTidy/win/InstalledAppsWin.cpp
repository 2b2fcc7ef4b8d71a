/*
 * Gathers the installed-applications data from Windows and starts uninstallers. ListApps turns
 * each enumerated registration into JSON as it is visited. AppDetail finds one registration,
 * measures its folder, checks the running processes and collects leftovers before building the
 * reply. UninstallApp finds the registration, splits its command into an existing file and
 * parameters, and starts it with rights that depend on who can write that file. Scope 1 marks a
 * per-user registration, whose folders AppDetail accepts only inside that user's profile.
 */
#include <windows.h>
#include <shellapi.h>
#include <string.h>
#include <tlhelp32.h>

#include "AppText.h"
#include "CommandExePath.h"
#include "EnvExpand.h"
#include "InstalledApps.h"
#include "MissingPath.h"
#include "NClasses/NFileSystem.h"
#include "NClasses/NHeldFolder.h"
#include "NClasses/NKnownFolders.h"
#include "NClasses/NMemory.h"
#include "NClasses/NOs.h"
#include "NClasses/NPath.h"
#include "NClasses/NTreeWalker.h"
#include "NClasses/NUtfConvert.h"
#include "NClasses/NWideText.h"
#include "OwnFolders.h"
#include "PathCompare.h"
#include "ReplyText.h"
#include "RunHistory.h"
#include "ShellActions.h"
#include "SystemFolders.h"
#include "UserLaunch.h"



const char kMissingAppKey[] = "缺少应用标识";
const char kAppNotFound[] = "未找到该应用登记项";
const char kSystemComponentRefused[] = "系统组件不允许在此卸载";
const char kNoUninstallCommand[] = "该应用未提供卸载命令";
const char kUninstallEncoding[] = "卸载命令编码转换失败";
const char kUninstallNotStarted[] = "无法启动卸载程序 (可能被取消或权限不足)";
const char kUserUninstallerRefused[] =
    "无法以当前用户的普通权限启动仅登记在当前用户下的卸载程序 (未找到以当前用户普通权限运行的桌面外壳)";
const char kWritableUninstallerRefused[] =
    "卸载程序位于普通用户可写的文件夹中, 只能以当前用户的普通权限启动 (未找到以当前用户普通权限运行的桌面外壳)";
const char kUninstallHistory[] = "拉起卸载程序: ";

namespace {

bool ProbeIsMissing(void*, const char* path) { return IsMissingOnFixedDrive(path); }
NString ProbeExePath(void*, const char* command) { return CommandToExePath(command); }
const NAppProbe kSystemAppProbe = {nullptr, ProbeIsMissing, ProbeExePath};

// count doubles as the comma test: it is 0 at the first entry, so a comma precedes only the later
// ones. Its final value goes into the reply.
struct ListState {
  NString* out;
  u32 count;
};

bool ListVisit(const NUninstallEntry* entry, void* user) {
  ListState* s = static_cast<ListState*>(user);
  if (s->count++) StringAppendChar(s->out, ',');
  AppendAppJson(s->out, entry, IsOrphanRegistration(entry, &kSystemAppProbe));
  return true;
}

// Stored (on-disk) size of a folder tree, or its logical size when that is 0.
u64 MeasureFolder(const char* path) {
  NWalkStats stats = {};
  MeasureTree(path, &stats);
  return stats.allocatedBytes ? stats.allocatedBytes : stats.bytes;
}

bool IsFolder(const char* path) {
  NFileInfo info;
  return FsStat(path, &info) && info.isDirectory;
}

// A leftover must never take the program's own data or executable folder with it, nor lie inside one.
bool TouchesOwnFolder(const NOwnFolders* own, const char* path) {
  return IsOwnPath(own, path) || HoldsOwnFolder(own, path);
}

bool AlreadyListed(const NAppDetailInfo* info, const char* path) {
  for (i32 i = 0; i < info->leftoverCount && i < 16; ++i) {
    if (PathEqualsNoCaseSep(StringData(&info->leftovers[i].path), path)) return true;
  }
  return false;
}

// The path lies inside this user's own profile folder and is reached from it without a link at any
// level (each folder opened relative to the one above it), so it is this user's own file or folder.
bool InOwnProfile(const char* path) {
  NString profile = StringNull();
  NString inside = StringNull();
  bool own = KnownFolderPath(kKnownProfile, &profile) == 0;
  if (own) inside = PathInsideFolder(StringData(&profile), path);
  own = own && StringLength(&inside) > 0;
  // Initialised outside the && chain, so that the release below is valid even when an earlier step
  // failed and nothing was opened.
  NHeldFolder root;
  HeldFolderInit(&root);
  NFileAtInfo entry;
  own = own && HeldFolderOpenOwn(&root, StringData(&profile)) == 0 &&
        HeldFolderQuery(&root, StringData(&inside), &entry) == 0;
  HeldFolderRelease(&root);
  StringRelease(&inside);
  StringRelease(&profile);
  return own;
}

// A per-user registration speaks for its own user only: its leftovers are taken inside that user's
// profile (reached without a link), so never from the folders shared by all users (ProgramData).
void AddLeftovers(NAppDetailInfo* info, bool perUser) {
  NString shortName = ShortAppName(StringData(&info->name));
  NOwnFolders own = {};
  OwnFoldersLoad(&own);
  for (const NLeftoverBase& base : kLeftoverBases) {
    NString root = ExpandPathTemplate(base.base);
    NString candidates[3] = {};
    // With an empty root no candidates are built, since they would not be tied to any base folder.
    i32 n = StringIsEmpty(&root) ? 0
                                 : LeftoverCandidates(StringData(&root), StringData(&info->name), StringData(&shortName),
                                                      StringData(&info->publisher), candidates);
    for (i32 i = 0; i < n; ++i) {
      const char* path = StringData(&candidates[i]);
      NFileInfo stat;
      // The array bound is tested first, and a folder is measured only once all the checks have
      // passed. AlreadyListed matters when two candidates lead to the same folder, which would
      // otherwise count twice in the total.
      if (info->leftoverCount < 9 && FsStat(path, &stat) && !AlreadyListed(info, path) && !TouchesOwnFolder(&own, path) &&
          (!perUser || InOwnProfile(path))) {
        NLeftover& l = info->leftovers[info->leftoverCount++];
        l.path = StringCopy(&candidates[i]);
        l.what = base.what;
        l.size = stat.isDirectory ? MeasureFolder(path) : 0;
      }
      StringRelease(&candidates[i]);
    }
    StringRelease(&root);
  }
  OwnFoldersRelease(&own);
  StringRelease(&shortName);
}

// The registration a call means, copied into entry; false without a match.
bool FindRegistration(const NAppRef* ref, NUninstallEntry* entry) {
  NAppLookup lookup;
  AppLookupInit(&lookup, ref);
  EnumUninstallEntries(AppLookupVisit, &lookup);
  const NUninstallEntry* found = AppLookupResult(&lookup);
  // found points into lookup, so the copy must come before the release; afterwards the pointer is
  // only compared with null.
  if (found) CopyUninstallEntry(entry, found);
  AppLookupRelease(&lookup);
  return found != nullptr;
}

// Translation comes before escaping, so that quotes or backslashes in the translated text are
// escaped too.
NString ErrorReply(const char* chinese) {
  NString out = StringFromCStr("{\"ok\":false,\"error\":\"");
  NString text = EscapeJsonText(AppTranslate(chinese));
  StringAppend(&out, &text);
  StringAppendCStr(&out, "\"}");
  StringRelease(&text);
  return out;
}

bool LaunchIsFile(void*, const char* path) {
  wchar_t* wide = Utf8ToWideBuffer(path);
  DWORD attributes = wide ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
  MemFree(wide);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A bare program name is looked up in the system folder and the Windows folder only, never beside
// this program or in the current folder; ".exe" is tried when the name has no extension.
NString LaunchSystemFile(void*, const char* name) {
  wchar_t folders[2][MAX_PATH];
  // Both calls return 0 on failure and more than MAX_PATH allows when the buffer is too small; the
  // loop skips such a folder.
  UINT lengths[2] = {GetSystemDirectoryW(folders[0], MAX_PATH), GetSystemWindowsDirectoryW(folders[1], MAX_PATH)};
  bool hasExtension = strchr(name, '.') != nullptr;
  for (i32 f = 0; f < 2; ++f) {
    if (lengths[f] == 0 || lengths[f] >= MAX_PATH) continue;
    NString folder = WideZToUtf8(reinterpret_cast<const wchar16*>(folders[f]));
    // For msiexec the order is the plain name, then msiexec.exe, both in the system folder, then
    // the same two in the Windows folder. A name with a dot is tried only as it stands.
    for (i32 withExe = 0; withExe < (hasExtension ? 1 : 2); ++withExe) {
      NString path = PathJoin(StringData(&folder), name);
      if (withExe) StringAppendCStr(&path, ".exe");
      if (LaunchIsFile(nullptr, StringData(&path))) {
        StringRelease(&folder);
        return path;
      }
      StringRelease(&path);
    }
    StringRelease(&folder);
  }
  return StringNull();
}

const NLaunchProbe kSystemLaunchProbe = {nullptr, LaunchIsFile, LaunchSystemFile};

// Starts the uninstaller. One that any program of the user can replace (a per-user registration's, which
// the user writes, or one lying in a folder the user can write) starts for the user (UserLaunch.h): under
// the user's own unelevated token even when this program runs elevated, and never through the shell's
// elevating path. Any other starts as before.
NUserLaunch StartProcess(const NString* exe, const NString* params, bool forUser) {
  NString line = UninstallCommandLine(exe, params);
  wchar_t* application = Utf8ToWideBuffer(StringData(exe));
  wchar_t* commandLine = Utf8ToWideBuffer(StringData(&line));
  StringRelease(&line);
  bool started = false;
  // This branch must return by itself: the code below falls back to the shell, which may ask for
  // elevation.
  if (forUser) {
    NUserLaunch result = application && commandLine ? StartForUser(application, commandLine, nullptr) : kUserLaunchFailed;
    MemFree(application);
    MemFree(commandLine);
    return result;
  }
  if (application && commandLine) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // Naming the application separately keeps Windows from working it out from the command line.
    // CreateProcessW may write into the command line, so it needs the writable buffer made above.
    started = CreateProcessW(application, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    if (started) {
      // Closing the handles does not stop the uninstaller; its end is not awaited.
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  if (!started && application) {
    // The shell path asks for elevation when the uninstaller's manifest requires it.
    wchar_t* parameters = StringIsEmpty(params) ? nullptr : Utf8ToWideBuffer(StringData(params));
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.lpVerb = L"open";
    info.lpFile = application;
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    started = ShellExecuteExW(&info);
    MemFree(parameters);
  }
  MemFree(application);
  MemFree(commandLine);
  return started ? kUserLaunchStarted : kUserLaunchFailed;
}

// Accepts 1 to 2047 UTF-16 units, so an empty conversion result fails as well.
bool UninstallStringConverts(const NString* command) {
  NWString wide = Utf8ToWide(command);
  bool ok = WStringLength(&wide) > 0 && WStringLength(&wide) < 2048;
  WStringRelease(&wide);
  return ok;
}

}  // namespace

wchar_t* Utf8ToWideBuffer(const char* text) {
  if (!text || !*text) return nullptr;
  NString source = StringFromCStr(text);
  NWString wide = Utf8ToWide(&source);
  StringRelease(&source);
  i32 n = WStringLength(&wide);
  // The extra unit holds the terminator, and widening n first keeps the size from overflowing 32
  // bits.
  wchar_t* out = n > 0 ? static_cast<wchar_t*>(MemAlloc((u64(n) + 1) * sizeof(wchar_t))) : nullptr;
  if (out) memcpy(out, WStringData(&wide), (u64(n) + 1) * sizeof(wchar_t));
  WStringRelease(&wide);
  return out;
}

bool IsAppRunning(const char* folder) {
  if (!folder || strlen(folder) <= 3) return false;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  bool running = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !running; more = Process32NextW(snapshot, &entry)) {
    // 0 is the idle process and 4 the System process; neither is an application started from a
    // folder.
    if (entry.th32ProcessID == 0 || entry.th32ProcessID == 4) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    // A process that cannot be opened is passed over, so false means no match among the readable
    // ones.
    if (!process) continue;
    wchar_t image[1024];
    // Set again for each process, because the call replaces it with the length written.
    DWORD size = 1024;
    if (QueryFullProcessImageNameW(process, 0, image, &size)) {
      NString path = WideNToUtf8(reinterpret_cast<const wchar16*>(image), static_cast<i32>(size));
      // At a separator boundary: C:\App is not running because C:\Apps\x.exe is.
      running = PathHasPrefix(StringData(&path), folder);
      StringRelease(&path);
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return running;
}

// The visitor writes into out while the enumeration runs, so the array is opened before the call
// and closed after it. The count comes behind the array because it is known only then.
NString ListApps() {
  NString out = StringFromCStr("{\"apps\":[");
  ListState state = {&out, 0};
  EnumUninstallEntries(ListVisit, &state);
  StringAppendCStr(&out, "],\"count\":");
  NString count = U64ToText(state.count);
  StringAppend(&out, &count);
  StringRelease(&count);
  StringAppendCStr(&out, ",\"note\":\"");
  NString note = EscapeJsonText(AppTranslate(kAppsNote));
  StringAppend(&out, &note);
  StringRelease(&note);
  StringAppendCStr(&out, "\"}");
  return out;
}

// A registration that is found replaces the name, publisher and location arguments. Without one
// the arguments are used, the version stays empty, the uninstall flag stays false, and the reply
// is still an ok one.
NString AppDetail(const NAppRef* ref, const char* bundleId, const char* name, const char* publisher,
                  const char* location) {
  NAppDetailInfo info;
  AppDetailInfoInit(&info);
  info.key = StringFromCStr(ref && ref->key ? ref->key : "");
  NUninstallEntry entry;
  UninstallEntryInit(&entry);
  bool found = !StringIsEmpty(&info.key) && FindRegistration(ref, &entry);
  // Without a registration the arguments stand for the one the list showed, with the scope it gave.
  bool perUser = found ? entry.scope == 1 : ref && ref->scope == 1;
  info.name = found ? StringCopy(&entry.displayName) : StringFromCStr(name ? name : "");
  info.publisher = found ? StringCopy(&entry.publisher) : StringFromCStr(publisher ? publisher : "");
  NString where = found ? StringCopy(&entry.installLocation) : StringFromCStr(location ? location : "");
  PathTextTrim(StringData(&where), &info.path);
  StringRelease(&where);
  // Dropping the path keeps a folder outside the profile from being measured or matched against
  // running processes: with an empty path the measuring below is skipped and IsAppRunning answers
  // false.
  if (perUser && !InOwnProfile(StringData(&info.path))) StringRelease(&info.path);
  if (found) {
    info.version = StringCopy(&entry.displayVersion);
    info.hasUninstall = !StringIsEmpty(&entry.uninstallString);
    info.systemComponent = entry.systemComponent;
    info.size = entry.size;
  }
  UninstallEntryRelease(&entry);
  // Taken only now, since the path may have been released above; info.path must not change while
  // this pointer is in use.
  const char* path = StringData(&info.path);
  if (StringLength(&info.path) > 3 && IsFolder(path)) {
    u64 measured = MeasureFolder(path);
    // The measured size wins over the registered one, which stays when the folder is missing or
    // measures 0.
    if (measured) info.size = measured;
  }
  info.running = IsAppRunning(path);
  // Reads info.name and info.publisher, so both must be set before this call.
  AddLeftovers(&info, perUser);
  NString out = AppDetailJson(&info);
  AppDetailInfoRelease(&info);
  return out;
}

// The checks run in order and the first failure picks the message; each later check relies on the
// earlier ones having passed. All strings are released at the common exit, after success and
// failure alike. An ok reply means that the uninstaller was started, not that it finished.
NString UninstallApp(const NAppRef* ref) {
  if (!ref || !ref->key || !*ref->key) return ErrorReply(kMissingAppKey);
  NUninstallEntry entry;
  UninstallEntryInit(&entry);
  const char* error = nullptr;
  NString exe = StringNull();
  NString params = StringNull();
  if (!FindRegistration(ref, &entry)) error = kAppNotFound;
  else if (entry.systemComponent) error = kSystemComponentRefused;
  else if (StringIsEmpty(&entry.uninstallString)) error = kNoUninstallCommand;
  else if (!UninstallStringConverts(&entry.uninstallString)) error = kUninstallEncoding;
  else if (!ResolveUninstallCommand(StringData(&entry.uninstallString), &kSystemLaunchProbe, &exe, &params)) {
    error = kUninstallNotStarted;
  } else {
    // A per-user registration needs no such test, since it starts for the user anyway. With scope
    // 0 and an uninstaller in a folder the user can write, writable becomes true, so StartProcess
    // gets forUser true and does not pass on this program's elevation.
    bool writable = entry.scope != 1 && InUserWritableFolder(StringData(&exe));
    NUserLaunch launch = StartProcess(&exe, &params, entry.scope == 1 || writable);
    // StartProcess gives these two results only with forUser set, as its other path returns just
    // started or failed. The message names the reason why the user's plain rights were required.
    if (launch == kUserLaunchNoShell || launch == kUserLaunchShellRefused) {
      error = writable ? kWritableUninstallerRefused : kUserUninstallerRefused;
    } else if (launch != kUserLaunchStarted) {
      error = kUninstallNotStarted;
    }
  }
  NString out = StringNull();
  if (error) {
    out = ErrorReply(error);
  } else {
    AppendActionHistory("uninstall", AppTranslate(kUninstallHistory), StringData(&entry.displayName));
    out = StringFromCStr("{\"ok\":true,\"name\":\"");
    NString name = EscapeJsonText(StringData(&entry.displayName));
    StringAppend(&out, &name);
    StringRelease(&name);
    StringAppendCStr(&out, "\"}");
  }
  StringRelease(&exe);
  StringRelease(&params);
  UninstallEntryRelease(&entry);
  return out;
}
