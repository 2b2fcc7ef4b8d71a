// The HTTP/1.1 response reader: header block, interim responses, status line and headers, then the
// body in one of three framings (chunked, Content-Length, to the end of the connection), stored in the
// response or handed piece by piece to the client's on-data callback as it arrives.
#pragma once
#include "NClasses/NTypes.h"

struct NHttpClient;
struct NHttpResponse;
struct NHttpSource;

// True when a complete response (or one that a callback stopped) was read. *close tells the caller not
// to reuse the connection: the server said so, the framing cannot be trusted (bad or conflicting
// lengths, surplus bytes after the body, a protocol switch), or a callback stopped the transfer.
bool ReadHttpResponse(NHttpClient* client, NHttpSource* source, NHttpResponse* response, i32 timeoutMs, bool* close,
                      const char* method);
