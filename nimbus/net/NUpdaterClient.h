// NUpdaterClient: the update transfer client. One object per check, on the caller's stack, used on one
// thread. UpdaterFetch checks the address and runs one GET through the transport; the transport is a
// replaceable function: the default is the HTTP client (NUpdaterHttp); tests may install their own.
#pragma once
#include "NClasses/NString.h"

struct NUpdaterClient;

// One GET of `url` with the client's limits: the HTTP status of the final response (or -1), the body in
// *body, and on failure the error text in client->lastError.
typedef i32 (*NUpdaterTransport)(NUpdaterClient* client, const char* url, NString* body);

struct NUpdaterClientOps {
  NUpdaterTransport fetch;
};

struct NUpdaterClient {
  const NUpdaterClientOps* ops;
  i32 requestTimeoutMs;   // default 15000
  i32 downloadLimitMs;    // default 1800000
  i64 bodyLimit;          // default 4 MiB
  NString userAgent;      // default "Nimbus-Updater/1.0"
  u8 allowPlainHttp;      // default 0: only https addresses
  NString lastError;
};

void UpdaterClientInit(NUpdaterClient* client);
i32 UpdaterFetch(NUpdaterClient* client, const char* url, NString* body);
void UpdaterClientDestroy(NUpdaterClient* client);
// "https://" in any case followed by at least one character.
bool HasHttpsPrefix(const char* url);

// The transport every client uses; null restores the default (the HTTP client). For tests.
void UpdaterSetTransport(NUpdaterTransport transport);
