// The installed-applications page: the list of registered applications, one application's detail with
// its measured size, running state and leftover data folders, and the start of its uninstaller.
#pragma once
#include "NClasses/NString.h"
#include "UninstallEntries.h"

// Which registration a call means: the subkey name (or a display name), and optionally the scope and
// view the listing reported for it (-1: any).
struct NAppRef {
  const char* key;
  i32 scope;
  i32 wow64;
};

// Backends of zp.apps, zp.appDetail (long task) and zp.appUninstall; each returns the whole reply.
NString ListApps();
NString AppDetail(const NAppRef* ref, const char* bundleId, const char* name, const char* publisher,
                  const char* location);
NString UninstallApp(const NAppRef* ref);

// Some running process's image lies in the folder or below it.
bool IsAppRunning(const char* folder);
// A fresh UTF-16 copy from the framework allocator (MemFree), null for null or empty text or on failure.
wchar_t* Utf8ToWideBuffer(const char* text);

// Portable rules.

// A name too short or too common to stand for one application's data folder, or one holding a path.
bool IsGenericFolderName(const char* text);
// The name cut before its first '(', '/', ':', '[' or '\', trailing blanks removed: "Foo Editor (x64)"
// gives "Foo Editor".
NString ShortAppName(const char* name);
// The data folders an application may have left under one base: base/name, base/short name when it
// differs, base/publisher/short name; generic names give none. Returns the number stored in out.
i32 LeftoverCandidates(const char* base, const char* name, const char* shortName, const char* publisher,
                       NString out[3]);

// What the orphan test asks of the system.
struct NAppProbe {
  void* user;
  bool (*isMissing)(void* user, const char* path);     // missing on a fixed drive
  NString (*exePath)(void* user, const char* command);  // the executable of a command line
};
// The registration points at something that is gone (never for a system component).
bool IsOrphanRegistration(const NUninstallEntry* entry, const NAppProbe* probe);
// One object of the zp.apps list.
void AppendAppJson(NString* out, const NUninstallEntry* entry, bool orphan);

// Finding the registration a call means: the exact subkey name (matching scope and view where given)
// over all roots wins; failing that, the first display name equal ignoring case.
struct NAppLookup {
  NAppRef ref;
  NUninstallEntry exact;
  NUninstallEntry byName;
  bool hasExact;
  bool hasName;
};
void AppLookupInit(NAppLookup* lookup, const NAppRef* ref);
void AppLookupRelease(NAppLookup* lookup);
bool AppLookupVisit(const NUninstallEntry* entry, void* lookup);  // a visitor for EnumUninstallEntries
const NUninstallEntry* AppLookupResult(const NAppLookup* lookup);  // null without a match

// What the start of an uninstaller asks of the system.
struct NLaunchProbe {
  void* user;
  bool (*isFile)(void* user, const char* path);           // an existing file, not a folder
  NString (*systemFile)(void* user, const char* name);     // a bare name found in the system folders
};
// Splits an uninstall command into an existing executable and its parameters without letting the
// system guess: inside the quotes when quoted; else the longest blank-ended prefix that is an existing
// file given by its full path; a bare name only from the system folders. False when none qualifies.
bool ResolveUninstallCommand(const char* command, const NLaunchProbe* probe, NString* exe, NString* params);
// The command line handed to the process: the executable quoted, then the parameters.
NString UninstallCommandLine(const NString* exe, const NString* params);

// The detail reply's content.
struct NLeftover {
  NString path;
  const char* what;  // the base's label, untranslated
  u64 size;
};
struct NAppDetailInfo {
  NString key, name, publisher, version, path;
  bool hasUninstall;
  bool systemComponent;
  bool running;
  u64 size;
  NLeftover leftovers[9];
  i32 leftoverCount;
};
void AppDetailInfoInit(NAppDetailInfo* info);
void AppDetailInfoRelease(NAppDetailInfo* info);
NString AppDetailJson(const NAppDetailInfo* info);

// The leftover bases: an environment template and its label.
struct NLeftoverBase {
  const char* base;
  const char* what;
};
extern const NLeftoverBase kLeftoverBases[3];
extern const char kAppsNote[];  // the note of the zp.apps reply
