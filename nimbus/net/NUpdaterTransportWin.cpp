// Windows has sockets: update checks go over the HTTP client.
#include "NUpdaterHttp.h"

NUpdaterTransport UpdaterPlatformTransport() { return UpdaterHttpFetch; }
