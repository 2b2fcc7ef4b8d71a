// NUpdaterClient: the update transfer client. One object per check, on the caller's stack, used on one
// thread. Each call checks the address and runs one transfer synchronously: a GET into a string, a JSON
// POST, or a download into a file with resume. The transfers run over the HTTP client (NUpdaterHttp)
// through the client's operations table; there is no process-wide way to replace them, so whoever wants
// other transfers hands its own table to the one client it makes.
#pragma once
#include "NClasses/NString.h"

struct NUpdaterClient;

// One GET of `url` with the client's limits: the HTTP status of the final response (or -1), the body in
// *body, and on failure the error text in client->lastError.
typedef i32 (*NUpdaterTransport)(NUpdaterClient* client, const char* url, NString* body);
typedef void (*NUpdaterProgress)(i64 soFar, i64 total, void* user);

struct NUpdaterClientOps {
  NUpdaterTransport fetch;
  i32 (*requestJson)(NUpdaterClient* client, const char* url, const NString* requestBody, NString* body,
                     const char* extraHeader);
  i32 (*download)(NUpdaterClient* client, const char* url, const char* path, i64 resumeOffset, const char* ifRange,
                  i64 sizeLimit, NString* validator, i64* totalSize, NUpdaterProgress progress, void* user);
};

struct NUpdaterClient {
  const NUpdaterClientOps* ops;
  i32 requestTimeoutMs;   // default 15000
  i32 downloadLimitMs;    // download timeout, default 1800000
  i64 bodyLimit;          // default 4 MiB
  NString userAgent;      // default "Nimbus-Updater/1.0"
  u8 allowPlainHttp;      // default 0: only https addresses
  NString lastError;
};

// Defaults, with the platform's operations (the HTTP client).
void UpdaterClientInit(NUpdaterClient* client);
i32 UpdaterFetch(NUpdaterClient* client, const char* url, NString* body);
// POSTs `requestBody` as "application/json" (also when empty); the answer's body in *body. An extra
// header line (may be null) joins the request.
i32 UpdaterRequestJson(NUpdaterClient* client, const char* url, const NString* requestBody, NString* body,
                       const char* extraHeader);
// Downloads into `path`. With a resume offset above 0 the request asks for the rest ("Range", and
// "If-Range" with the validator when given): a 206 answer continues the file there, a 200 answer rewrites
// it. A size limit above 0 bounds the file. *validator receives the answer's ETag, *totalSize (may be
// null) the whole size or -1. The progress callback (may be null) gets the file's bytes so far.
i32 UpdaterDownload(NUpdaterClient* client, const char* url, const char* path, i64 resumeOffset,
                    const char* ifRange, i64 sizeLimit, NString* validator, i64* totalSize,
                    NUpdaterProgress progress, void* user);
i32 UpdaterDownloadNoLimit(NUpdaterClient* client, const char* url, const char* path, i64 resumeOffset,
                           const char* ifRange, NString* validator, i64* totalSize, NUpdaterProgress progress,
                           void* user);
bool UpdaterAllowsHttp(const NUpdaterClient* client);
void UpdaterClientDestroy(NUpdaterClient* client);
// "https://" in any case followed by at least one character.
bool HasHttpsPrefix(const char* url);
