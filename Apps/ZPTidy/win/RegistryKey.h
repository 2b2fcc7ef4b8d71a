// A registry key the program writes, deletes or decides a write by, reached one level at a time from its
// hive: each level is opened relative to the handle of the one above it without following a link, and a
// level that is a link is refused. A user's program can make any key of the user's hive a link (into the
// machine's hive, or onto another of the user's keys); the elevated program must never write or delete
// where such a link leads, whatever the system version allows.
#pragma once
#include "NClasses/NString.h"

enum NRegKeyResult : i32 {
  kRegKeyOk = 0,
  kRegKeyMissing = 1,  // a level does not exist (and was not to be created)
  kRegKeyLink = 2,     // a level is a link: refused, `refused` names it
  kRegKeyFailed = 3,   // anything else: access, a malformed path, a level that turned out elsewhere
};

struct NRegKey {
  void* handle;     // HKEY of the key reached; null until then
  bool created;     // the last level was made by the open
  NString refused;  // with kRegKeyLink: the level, as "HKCU\Software\..."
};

void RegKeyInit(NRegKey* key);
// Closes the handle; the record can be opened again.
void RegKeyRelease(NRegKey* key);

// Opens hive\path (hive: HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE; path: UTF-8, levels separated by one
// backslash) with `access` (KEY_* rights; querying values is always added). With create, missing levels are
// made (non-volatile). The user's classes hive, which Windows links into the user's hive as
// Software\Classes, is the one link followed, and only when it leads there.
i32 RegKeyOpen(NRegKey* key, void* hive, const char* path, u32 access, bool create);
// Deletes the key the record holds, by its own handle (opened with DELETE); a key with subkeys stays. The
// handle is closed either way. kRegKeyOk or kRegKeyFailed.
i32 RegKeyDelete(NRegKey* key);

// Opens hive\path for deleting and deletes it: kRegKeyMissing when some level is not there.
i32 RegKeyDeletePath(NRegKey* key, void* hive, const char* path);

// The reason a link refusal gives: the translated text and the level, "<text> (<level>)".
NString RegKeyRefusal(const NRegKey* key);
// Keeps the reason in refusal (when given) after an open or delete that ended in kRegKeyLink, unless refusal
// already holds one: the first link met is the one reported.
void RegKeyKeepRefusal(const NRegKey* key, i32 result, NString* refusal);

// What the Windows part needs of a path, kept here so it holds on any system.
// The length in bytes of the level starting at `at` (up to the next backslash or the end); -1 when the
// level is empty or longer than a key name may be (255 characters, counted as bytes here).
i32 RegKeyLevelLength(const char* path, i32 at);
// "HKCU\" or "HKLM\" and the path up to `end` (a byte offset).
NString RegKeyLevelName(bool machine, const char* path, i32 end);
// The level ending at `end` is Software\Classes directly below the hive root.
bool IsClassesLevel(const char* path, i32 end);

extern const char kRegKeyLinkRefused[];  // "注册表键是链接，已拒绝使用"
