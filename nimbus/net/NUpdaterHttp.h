// The update client's transport over NHttpClient: one GET in a fiber task on a loop made for the call.
#pragma once
#include "NUpdaterClient.h"

i32 UpdaterHttpFetch(NUpdaterClient* client, const char* url, NString* body);
// The transport a new client uses on this platform (the HTTP one where sockets exist).
NUpdaterTransport UpdaterPlatformTransport();
