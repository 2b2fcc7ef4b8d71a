/*
 * Answers which processes lock a path, from two sources. For a folder, AddRunningInside compares
 * the image of each running process with it. Then AddRmHolders registers the file itself, or a
 * bounded sample of the files below the folder, with the Restart Manager and adds the holders it
 * reports. FindFileLockersWith runs both into one table and builds the reply, while
 * FindFileLockers supplies the real Restart Manager by wrapping its functions in an
 * NRestartManagerApi. A session goes through start, registerFiles, getList and end, in that order.
 */
#include <windows.h>
#include <restartmanager.h>
#include <tlhelp32.h>

#include "AppText.h"
#include "FileLockers.h"
#include "JsonScan.h"
#include "NClasses/NFileHelpers.h"
#include "NClasses/NMemory.h"
#include "NClasses/NUtfConvert.h"
#include "NClasses/NWideText.h"
#include "ProcessImage.h"
#include "UserPath.h"

const char kLockerRunningInside[] = "进程主程序正在该目录内运行";
const char kLockerHoldsHandle[] = "持有该文件/目录的活动读写句柄";

namespace {

const i32 kMaxLockerFiles = 96;
const i32 kPathUnits = 512;

// The block of file paths registered with the Restart Manager: 96 slots of 512 units.
struct LockerFiles {
  wchar16 paths[kMaxLockerFiles][kPathUnits];
  const wchar16* pointers[kMaxLockerFiles];
  i32 count;
};

void AddFile(LockerFiles* files, const wchar_t* path) {
  if (files->count >= kMaxLockerFiles) return;
  size_t n = wcslen(path);
  // The longest path accepted has 511 units, which leaves the last unit of the slot for the
  // terminator copied with it.
  if (n == 0 || n >= kPathUnits) return;  // a path that does not fit takes no slot
  memcpy(files->paths[files->count], path, (n + 1) * sizeof(wchar16));
  files->pointers[files->count] = files->paths[files->count];
  files->count++;
}

// Files (not folders) below the folder, down to depth 3, never through a reparse point.
void ListFilesBounded(const wchar_t* folder, i32 depth, LockerFiles* files) {
  // The starting folder is depth 0, so files up to three folders below it are found. The 3 units
  // added to the length are for the backslash, the star and the terminator of the pattern.
  if (depth > 3 || files->count >= kMaxLockerFiles || wcslen(folder) + 3 >= 1024) return;
  wchar_t pattern[1024];
  wsprintfW(pattern, L"%s\\*", folder);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // In this loop, continue still runs the FindNextFileW condition, so a skipped entry does not
    // stall the search.
    if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
    wchar_t path[1024];
    if (wcslen(folder) + wcslen(data.cFileName) + 2 >= 1024) continue;
    wsprintfW(path, L"%s\\%s", folder, data.cFileName);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A junction can point back to a parent folder, and following it would list the same files
      // again.
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) ListFilesBounded(path, depth + 1, files);
    } else {
      AddFile(files, path);
    }
  } while (files->count < kMaxLockerFiles && FindNextFileW(find, &data));
  FindClose(find);
}

void AddRunningInside(NFileLockerTable* table, const char* folder) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // Leaves out the system's idle process (0) and the System process (4), which have no ordinary
    // program image.
    if (entry.th32ProcessID <= 4 || entry.th32ProcessID == table->ownPid) continue;
    NString image = StringNull();
    NString name = StringNull();
    ProcessImagePath(entry.th32ProcessID, &image, &name);
    if (ImageInFolder(StringData(&image), folder)) {
      NString supplied = WideZToUtf8(reinterpret_cast<const wchar16*>(entry.szExeFile));
      AddFileLocker(table, entry.th32ProcessID, StringData(&supplied), AppTranslate(kLockerRunningInside));
      StringRelease(&supplied);
    }
    StringRelease(&image);
    StringRelease(&name);
  }
  CloseHandle(snapshot);
}

void AddRmHolders(NFileLockerTable* table, const NRestartManagerApi* api, const LockerFiles* files) {
  u32 session = 0;
  // When start fails there is no session to end, so the early return is right; after this point
  // every path reaches end.
  if (files->count == 0 || api->start(api->user, &session) != ERROR_SUCCESS) return;
  if (api->registerFiles(api->user, session, files->pointers, static_cast<u32>(files->count)) == ERROR_SUCCESS) {
    // The 128 records must match the largest room CollectRmHolders asks for, since it writes into
    // this block without knowing its size.
    NRmProcess* holders = static_cast<NRmProcess*>(MemCalloc(128, sizeof(NRmProcess)));
    u32 n = holders ? CollectRmHolders(api, session, holders) : 0;
    for (u32 i = 0; i < n; ++i) {
      NString name = WideNToUtf8(holders[i].appName, 256);
      AddFileLocker(table, holders[i].pid, StringData(&name), AppTranslate(kLockerHoldsHandle));
      StringRelease(&name);
    }
    MemFree(holders);
  }
  api->end(api->user, session);
}

// The system's Restart Manager, bound at run time from the system folder.
struct RmLibrary {
  decltype(&RmStartSession) start;
  decltype(&RmRegisterResources) registerResources;
  decltype(&RmGetList) getList;
  decltype(&RmEndSession) end;
};

u32 SystemStart(void* user, u32* session) {
  // RmStartSession writes the session key here and needs room for CCH_RM_SESSION_KEY units and a
  // terminator. The key is not used afterwards.
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  DWORD handle = 0;
  DWORD rc = static_cast<RmLibrary*>(user)->start(&handle, 0, key);
  *session = handle;
  return rc;
}

u32 SystemRegister(void* user, u32 session, const wchar16* const* files, u32 count) {
  return static_cast<RmLibrary*>(user)->registerResources(session, count, reinterpret_cast<LPCWSTR*>(const_cast<const wchar16**>(files)),
                                                          0, nullptr, 0, nullptr);
}

u32 SystemGetList(void* user, u32 session, NRmProcess* records, u32 capacity, u32* count, u32* needed) {
  RM_PROCESS_INFO* info = static_cast<RM_PROCESS_INFO*>(MemCalloc(static_cast<i32>(capacity), sizeof(RM_PROCESS_INFO)));
  if (!info) return ERROR_NOT_ENOUGH_MEMORY;
  UINT need = 0;
  // Goes in as the capacity and comes back as the number of records written.
  UINT got = capacity;
  DWORD reasons = 0;
  DWORD rc = static_cast<RmLibrary*>(user)->getList(session, &need, &got, info, &reasons);
  *needed = need;
  *count = got;
  // Records are copied only on success. When the room was too small, the caller needs just the
  // needed count to ask again.
  for (u32 i = 0; rc == ERROR_SUCCESS && i < got && i < capacity; ++i) {
    records[i].pid = info[i].Process.dwProcessId;
    memcpy(records[i].appName, info[i].strAppName, sizeof records[i].appName);
    records[i].appName[255] = 0;
  }
  MemFree(info);
  return rc;
}

u32 SystemEnd(void* user, u32 session) { return static_cast<RmLibrary*>(user)->end(session); }

template <typename T>
T Proc(HMODULE library, const char* name) {
  // An export that is not found gives null, which FindFileLockers checks before using any of them.
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

NString FindFileLockersWith(const char* args, const NRestartManagerApi* api) {
  NString raw = JsonFindString(args, "path");
  NString path = NormalizeUserPath(&raw);
  StringRelease(&raw);
  if (StringLength(&path) < 3 || !PathExists(&path)) {
    StringRelease(&path);
    return FileLockersErrorJson();
  }
  bool isDir = IsDirectory(&path);
  NFileLockerTable* table = static_cast<NFileLockerTable*>(MemCalloc(1, sizeof(NFileLockerTable)));
  if (!table) {
    StringRelease(&path);
    return FileLockersErrorJson();
  }
  FileLockerTableInit(table, GetCurrentProcessId(), ProcessImagePath);
  // Runs before the Restart Manager step because the table keeps a process's first reason: one
  // that both runs inside the folder and holds a file there is shown as running inside.
  if (isDir) AddRunningInside(table, StringData(&path));
  NWString wide = Utf8ToWide(&path);
  // The path slots alone take 96 * 512 * 2 = 98304 bytes, so the block is put on the heap rather
  // than the stack. Without an api or without memory the reply still lists the processes running
  // inside.
  LockerFiles* files = api ? static_cast<LockerFiles*>(MemCalloc(1, sizeof(LockerFiles))) : nullptr;
  if (files && WStringLength(&wide) > 0) {
    const wchar_t* w = reinterpret_cast<const wchar_t*>(WStringData(&wide));
    if (isDir) ListFilesBounded(w, 0, files);
    else AddFile(files, w);
    AddRmHolders(table, api, files);
  }
  MemFree(files);
  WStringRelease(&wide);
  NString out = FileLockersJson(StringData(&path), isDir, table);
  FileLockerTableRelease(table);
  MemFree(table);
  StringRelease(&path);
  return out;
}

NString FindFileLockers(const char* args) {
  HMODULE library = LoadLibraryExW(L"rstrtmgr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  RmLibrary rm = {};
  if (library) {
    rm.start = Proc<decltype(rm.start)>(library, "RmStartSession");
    rm.registerResources = Proc<decltype(rm.registerResources)>(library, "RmRegisterResources");
    rm.getList = Proc<decltype(rm.getList)>(library, "RmGetList");
    rm.end = Proc<decltype(rm.end)>(library, "RmEndSession");
  }
  // The four functions are used together or not at all, since a session that was started must also
  // be ended.
  bool complete = rm.start && rm.registerResources && rm.getList && rm.end;
  NRestartManagerApi api = {&rm, SystemStart, SystemRegister, SystemGetList, SystemEnd};
  NString out = FindFileLockersWith(args, complete ? &api : nullptr);
  // The library is freed only after the search, because rm holds pointers into its code.
  if (library) FreeLibrary(library);
  return out;
}
