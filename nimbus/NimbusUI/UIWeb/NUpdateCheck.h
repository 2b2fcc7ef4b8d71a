// The shell's own "app.checkUpdate": builds the check request for the maker's update service, answers
// from a local override file when there is one, and otherwise asks the service from a thread of its own.
// The answer is always a result object, never a bridge error.
#pragma once
#include "NClasses/NString.h"
#include "NWebShell.h"

// Deployment values, set per build.
#ifndef NIMBUS_UPDATE_PLATFORM_HOST
#define NIMBUS_UPDATE_PLATFORM_HOST "apps.zephra.net"
#endif
#ifndef NIMBUS_PRODUCT_BRAND
#define NIMBUS_PRODUCT_BRAND "zephra"
#endif
#ifndef NIMBUS_PRODUCT_DOMAIN
#define NIMBUS_PRODUCT_DOMAIN NIMBUS_PRODUCT_BRAND ".app"
#endif

// JSON string escaping with lower-case \u00xx for control bytes.
NString JsonEscape(const char* text);
// "v1.2.3" -> 10203: up to three dot-separated numbers a.b.c as a * 10000 + b * 100 + c. Each number is
// capped at 999,999,999 (a longer run of digits reads as that): the version comes from the page, and an
// unbounded part would overflow the sum and could wrap a huge version round to a small build number.
u64 VersionToBuildNumber(const char* text);
bool IsSafeHttpsUrl(const char* url);
NString AppIdFromUrl(const char* url);

struct NUpdateCheckFacts {
  NString appId;
  NString appName;
  NString version;
  i64 build;
  NString dataDir;  // empty when none (or not a plain folder name)
  NString zhPage;
  NString enPage;
  NString siteUrl;
  NString checkUrl;
};

// Reads the request's arguments (any text; malformed reads as empty) into checked facts.
void PrepareUpdateCheck(const char* args, bool englishInEffect, NUpdateCheckFacts* out);
void UpdateCheckFactsRelease(NUpdateCheckFacts* facts);

NString BuildUpdateResult(const char* appId, const char* currentVersion, i64 currentBuild, const char* zhPage,
                          const char* enPage, const char* siteUrl, const char* checkUrl, i32 status,
                          const char* body);

// The "update_override.json" in folder (one or more segments joined by "\\") below base, a user's
// application-data folder: 1 to 65536 bytes, read whole; empty when absent or unusable. Any program of
// the user can write there, so nothing on the way is followed: base is opened as a checked folder and
// every level below it through its parent's held handle, a link or reparse point at any level (the file
// included) refused and logged with its reason, and so is a file above the limit (NHeldFolder.h).
NString ReadUpdateOverride(const char* base, const char* folder);
// The first override found: under the roaming and local application-data folders (and local\Zephra) in
// the folder the page named as its data folder, then in the folder named after the app id (roaming,
// local). Empty when there is none. The folders are the user's own as NAppFolders.h gives them.
NString FindUpdateOverride(const NUpdateCheckFacts* facts, const char* roamingDir, const char* localDir);
// The result object for a status and body (status 0: the service could not be asked).
NString UpdateResultFor(const NUpdateCheckFacts* facts, i32 status, const char* body);

// The bridge method; `user` is the transfer client's operations table (NUpdaterClientOps) the check runs
// with, null for the platform's.
void HandleCheckUpdate(const char* args, NBridgeReply* reply, void* user);
i64 UpdateCheckThread(void* job);
