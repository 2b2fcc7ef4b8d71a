#include "NUpdaterClient.h"

#include <string.h>

namespace {

i32 DefaultTransport(NUpdaterClient* client, const char*, NString*) {
  StringAssignCStr(&client->lastError, "transport failure");
  return -1;
}

volatile NUpdaterTransport g_transport = DefaultTransport;

i32 TransportFetch(NUpdaterClient* client, const char* url, NString* body) {
  NUpdaterTransport transport = __atomic_load_n(&g_transport, __ATOMIC_ACQUIRE);
  return transport(client, url, body);
}

const NUpdaterClientOps kOps = {TransportFetch};

}  // namespace

void UpdaterSetTransport(NUpdaterTransport transport) {
  __atomic_store_n(&g_transport, transport ? transport : DefaultTransport, __ATOMIC_RELEASE);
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
  if (!client->allowPlainHttp && strncmp(url, "https://", 8) != 0) {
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
