// The update client's transfers over NHttpClient: each in one fiber task on a loop made for the call.
#pragma once
#include "NUpdaterClient.h"

i32 UpdaterHttpFetch(NUpdaterClient* client, const char* url, NString* body);
i32 UpdaterHttpRequestJson(NUpdaterClient* client, const char* url, const NString* requestBody, NString* body,
                           const char* extraHeader);
i32 UpdaterHttpDownload(NUpdaterClient* client, const char* url, const char* path, i64 resumeOffset,
                        const char* ifRange, i64 sizeLimit, NString* validator, i64* totalSize,
                        NUpdaterProgress progress, void* user);
// The transfers a new client uses on this platform (the HTTP ones where sockets exist).
const NUpdaterClientOps* UpdaterPlatformOps();
