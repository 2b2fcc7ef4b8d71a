#include "NUpdaterClient.h"

#include <string.h>
#include <strings.h>

#include "NUpdaterHttp.h"

namespace {

volatile NUpdaterTransport g_transport = nullptr;  // null: the platform's HTTP transport

i32 TransportFetch(NUpdaterClient* client, const char* url, NString* body) {
  NUpdaterTransport transport = __atomic_load_n(&g_transport, __ATOMIC_ACQUIRE);
  if (!transport) transport = UpdaterPlatformTransport();
  return transport(client, url, body);
}

const NUpdaterClientOps kOps = {TransportFetch};

}  // namespace

bool HasHttpsPrefix(const char* url) {
  return url && strlen(url) > 8 && strncasecmp(url, "https://", 8) == 0;
}

void UpdaterSetTransport(NUpdaterTransport transport) {
  __atomic_store_n(&g_transport, transport, __ATOMIC_RELEASE);
}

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
  StringRelease(body);
  StringRelease(&client->lastError);
  if (!url || !*url) return -1;
  if (!client->allowPlainHttp && !HasHttpsPrefix(url)) {
    StringAssignCStr(&client->lastError, "https required");
    return -1;
  }
  i32 status = client->ops->fetch(client, url, body);
  // A body beyond the limit is never handed on.
  if (client->bodyLimit > 0 && StringLength(body) > client->bodyLimit) {
    StringRelease(body);
    StringAssignCStr(&client->lastError, "truncated response");
    return -1;
  }
  return status;
}

void UpdaterClientDestroy(NUpdaterClient* client) {
  if (!client) return;
  StringRelease(&client->userAgent);
  StringRelease(&client->lastError);
}
