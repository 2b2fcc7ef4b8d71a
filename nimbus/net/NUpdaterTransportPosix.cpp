// The native test build has no socket layer: update transfers there have no transport and fail plainly.
#include "NUpdaterHttp.h"

namespace {

i32 Fail(NUpdaterClient* client) {
  StringAssignCStr(&client->lastError, "transport failure");
  return -1;
}

i32 NoFetch(NUpdaterClient* client, const char*, NString*) { return Fail(client); }

i32 NoJson(NUpdaterClient* client, const char*, const NString*, NString*, const char*) { return Fail(client); }

i32 NoDownload(NUpdaterClient* client, const char*, const char*, i64, const char*, i64, NString*, i64*,
               NUpdaterProgress, void*) {
  return Fail(client);
}

const NUpdaterClientOps kNoOps = {NoFetch, NoJson, NoDownload};

}  // namespace

const NUpdaterClientOps* UpdaterPlatformOps() { return &kNoOps; }
