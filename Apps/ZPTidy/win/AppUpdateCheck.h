// The application's own update check ("zp.checkUpdate"): asks the maker's update service through the
// update transfer client whether a newer build exists, unless a local update_override.json answers for
// it. Also the small file and address routines the check shares with the rest of the program.
#pragma once
#include "NClasses/NString.h"

struct NUpdaterClientOps;

// What the check is told about the program; built on the stack for each call.
struct UpdateIdentity {
  const char* appId;
  const char* appName;
  const char* version;
  u64 build;
  const char* dataDirName;
  const char* siteUrlZh;
  const char* siteUrlEn;
  u8 english;
  u8 useOverride;
};

// The result of one check; release with UpdateCheckResultRelease.
struct UpdateCheckResult {
  u8 checkedOk;
  u8 hasUpdate;
  i32 status;
  NString app;
  NString currentVersion;
  u64 build;
  NString latestVersion;
  u64 latestBuild;
  NString downloadUrl;
  NString siteUrl;
  NString officialUrlZh;
  NString officialUrlEn;
  NString checkUrl;
  NString notes;
};

// Where override files are looked for: the user's own roaming and local application-data folders, as
// NAppFolders.h gives them (either may be empty). Any program of the user can write there; the files are
// read through held folder handles, never through a link (ReadUpdateOverride, NUpdateCheck.h).
struct UpdateFolders {
  const char* roaming;
  const char* local;
};

void UpdateCheckResultRelease(UpdateCheckResult* result);

// The check against the folders given; the request goes through an NUpdaterClient with the operations
// given (null: the platform's).
void CheckForUpdateIn(const UpdateIdentity* identity, const UpdateFolders* folders, const NUpdaterClientOps* ops,
                      UpdateCheckResult* out);
// The reply's 19 members in their fixed order.
NString UpdateResultJson(const UpdateCheckResult* result);
bool IsPlainHttpsUrl(const char* text);
// An https address, or plain http to exactly 127.0.0.1 with an optional port of 1 to 65535.
bool IsAllowedBaseUrl(const char* text);
// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
NString UrlEncode(const char* text);
// The user agent: name "/" version, only 0x20-0x7E kept, at most 128 characters, "Zephra/1.0.0" when
// nothing is left.
NString UpdateUserAgent(const char* name, const char* version);

// The program's own identity with the effective language, and the check against this machine's folders.
UpdateIdentity AppUpdateIdentity();
void CheckForUpdate(const UpdateIdentity* identity, UpdateCheckResult* out);
NString UpdateCheckJson(const UpdateIdentity* identity);
// The reply of zp.checkUpdate.
NString AppIdentity();
