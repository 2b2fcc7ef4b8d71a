// The native test build has no socket layer: update checks there have no transport and fail plainly.
#include "NUpdaterHttp.h"

namespace {

i32 NoTransport(NUpdaterClient* client, const char*, NString*) {
  StringAssignCStr(&client->lastError, "transport failure");
  return -1;
}

}  // namespace

NUpdaterTransport UpdaterPlatformTransport() { return NoTransport; }
