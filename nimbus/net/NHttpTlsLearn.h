// What an HTTPS answer teaches the client: HSTS, Alt-Svc and cookies, for both protocol versions.
#pragma once
#include "NClasses/NTypes.h"

struct NHttpClient;
struct NHttpResponse;

// HSTS and Alt-Svc come only from a verified peer: with verification off anybody on the path could pin
// the host to HTTPS or send it elsewhere. Set-Cookie lines go to the jar (when cookies are on).
void HttpTlsLearn(NHttpClient* client, const char* host, u16 port, const char* target, const NHttpResponse* response);
