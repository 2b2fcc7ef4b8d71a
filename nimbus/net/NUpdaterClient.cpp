/*
 * Guards the updater's transfers: each call clears its outputs, checks the address, runs one
 * transfer through the client's operations table and returns the HTTP status or -1. The default
 * table forwards to the platform's operations. Because the checks sit in front of the table and
 * the body limit behind it, they hold for a replaced table as well. The last error is cleared at
 * the start of a call, so its text belongs to the latest one.
 */
#include "NUpdaterClient.h"

#include <string.h>
#include <strings.h>

#include "NUpdaterHttp.h"

namespace {

i32 PlatformFetch(NUpdaterClient* client, const char* url, NString* body) {
  return UpdaterPlatformOps()->fetch(client, url, body);
}

i32 PlatformJson(NUpdaterClient* client, const char* url, const NString* requestBody, NString* body,
                 const char* extraHeader) {
  return UpdaterPlatformOps()->requestJson(client, url, requestBody, body, extraHeader);
}

i32 PlatformDownload(NUpdaterClient* client, const char* url, const char* path, i64 resumeOffset,
                     const char* ifRange, i64 sizeLimit, NString* validator, i64* totalSize,
                     NUpdaterProgress progress, void* user) {
  return UpdaterPlatformOps()->download(client, url, path, resumeOffset, ifRange, sizeLimit, validator, totalSize,
                                        progress, user);
}

const NUpdaterClientOps kOps = {PlatformFetch, PlatformJson, PlatformDownload};

// The checks every operation starts with; false with the status already decided (-1).
bool UrlAllowed(NUpdaterClient* client, const char* url) {
  // Cleared before any test, so a missing address fails with an empty error text rather than an
  // old one.
  StringRelease(&client->lastError);
  if (!url || !*url) return false;
  if (!client->allowPlainHttp && !HasHttpsPrefix(url)) {
    StringAssignCStr(&client->lastError, "https required");
    return false;
  }
  return true;
}

// A body beyond the limit is never handed on.
i32 LimitBody(NUpdaterClient* client, i32 status, NString* body) {
  // A limit of 0 or less turns the check off. A body of exactly the limit passes; one byte more
  // empties it and replaces even a 200 with -1.
  if (client->bodyLimit > 0 && StringLength(body) > client->bodyLimit) {
    StringRelease(body);
    StringAssignCStr(&client->lastError, "truncated response");
    return -1;
  }
  return status;
}

}  // namespace

bool HasHttpsPrefix(const char* url) {
  return url && strlen(url) > 8 && strncasecmp(url, "https://", 8) == 0;
}

// Overwrites the strings without releasing them, so a client already in use must be destroyed
// before it is set up again.
void UpdaterClientInit(NUpdaterClient* client) {
  client->ops = &kOps;
  client->requestTimeoutMs = 15000;
  client->downloadLimitMs = 1800000;
  client->bodyLimit = 4194304;
  client->userAgent = StringFromCStr("Nimbus-Updater/1.0");
  client->allowPlainHttp = 0;
  client->lastError = StringNull();
}

i32 UpdaterFetch(NUpdaterClient* client, const char* url, NString* body) {
  if (!client || !body) return -1;
  // Emptied before the address check, so a refused call cannot leave an earlier answer in place.
  StringRelease(body);
  if (!UrlAllowed(client, url)) return -1;
  return LimitBody(client, client->ops->fetch(client, url, body), body);
}

i32 UpdaterRequestJson(NUpdaterClient* client, const char* url, const NString* requestBody, NString* body,
                       const char* extraHeader) {
  if (!client || !body) return -1;
  StringRelease(body);
  if (!UrlAllowed(client, url)) return -1;
  // Operations get an empty string instead of null when there is no request body.
  NString empty = StringNull();
  i32 status = client->ops->requestJson(client, url, requestBody ? requestBody : &empty, body, extraHeader);
  return LimitBody(client, status, body);
}

i32 UpdaterDownload(NUpdaterClient* client, const char* url, const char* path, i64 resumeOffset,
                    const char* ifRange, i64 sizeLimit, NString* validator, i64* totalSize,
                    NUpdaterProgress progress, void* user) {
  if (!client) return -1;
  // The outputs are reset before anything can fail. ifRange must therefore not borrow its text
  // from *validator, which is emptied here before the transfer reads it.
  if (validator) StringRelease(validator);
  if (totalSize) *totalSize = -1;
  if (!path || !*path) {
    // UrlAllowed is not reached on this path, so the old error text is cleared here.
    StringRelease(&client->lastError);
    return -1;
  }
  if (!UrlAllowed(client, url)) return -1;
  return client->ops->download(client, url, path, resumeOffset, ifRange, sizeLimit, validator, totalSize, progress,
                               user);
}

i32 UpdaterDownloadNoLimit(NUpdaterClient* client, const char* url, const char* path, i64 resumeOffset,
                           const char* ifRange, NString* validator, i64* totalSize, NUpdaterProgress progress,
                           void* user) {
  // Only a limit above 0 bounds the file, so -1 means none.
  return UpdaterDownload(client, url, path, resumeOffset, ifRange, -1, validator, totalSize, progress, user);
}

bool UpdaterAllowsHttp(const NUpdaterClient* client) { return client && client->allowPlainHttp; }

void UpdaterClientDestroy(NUpdaterClient* client) {
  if (!client) return;
  StringRelease(&client->userAgent);
  StringRelease(&client->lastError);
}
