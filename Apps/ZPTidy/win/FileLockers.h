// Which processes lock a file or folder: processes running from inside the folder, and the holders of
// open handles that the Restart Manager reports.
#pragma once
#include "NClasses/NString.h"

struct FileLockerEntry {
  u32 pid;
  NString name;     // the file name of the process image
  NString appName;  // the name the finder supplied, else name
  NString exePath;  // may be empty
  NString reason;   // translated
  bool canKill;     // always false
};

const i32 kMaxFileLockers = 64;

struct NFileLockerTable {
  FileLockerEntry entries[kMaxFileLockers];
  i32 count;
  u32 ownPid;
  void (*image)(u32 pid, NString* path, NString* name);  // ProcessImagePath
};

void FileLockerTableInit(NFileLockerTable* table, u32 ownPid, void (*image)(u32, NString*, NString*));
void FileLockerTableRelease(NFileLockerTable* table);
// Ignores process 0, the program itself, a process already listed (its first reason stays) and a full table.
void AddFileLocker(NFileLockerTable* table, u32 pid, const char* suppliedName, const char* reason);
NString FileLockersJson(const char* path, bool isDir, const NFileLockerTable* table);
NString FileLockersErrorJson();

// One holder reported by the Restart Manager.
struct NRmProcess {
  u32 pid;
  wchar16 appName[256];
};

// The Restart Manager's calls, as the system makes them (system error codes).
struct NRestartManagerApi {
  void* user;
  u32 (*start)(void* user, u32* session);
  u32 (*registerFiles)(void* user, u32 session, const wchar16* const* files, u32 count);
  // Fills at most capacity records; count receives how many were written, needed how many exist.
  u32 (*getList)(void* user, u32 session, NRmProcess* records, u32 capacity, u32* count, u32* needed);
  u32 (*end)(void* user, u32 session);
};

// The holders of the session's files: room for 32, then, when more exist, exactly as many as needed up
// to 128 (asked again while the list keeps growing within that bound). Records are read only up to the
// count the call returned and the room given. Returns the number stored in out (room for 128).
u32 CollectRmHolders(const NRestartManagerApi* api, u32 session, NRmProcess* out);

// Windows: the reply of zp.fileLockers for the argument text ("path"), with the system's Restart
// Manager or the given one (null: none).
NString FindFileLockers(const char* args);
NString FindFileLockersWith(const char* args, const NRestartManagerApi* api);
