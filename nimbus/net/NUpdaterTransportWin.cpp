// Windows has sockets: update transfers go over the HTTP client.
#include "NUpdaterHttp.h"

namespace {

const NUpdaterClientOps kHttpOps = {UpdaterHttpFetch, UpdaterHttpRequestJson, UpdaterHttpDownload};

}  // namespace

const NUpdaterClientOps* UpdaterPlatformOps() { return &kHttpOps; }
