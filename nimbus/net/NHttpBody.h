// Sending an HTTP/1.1 request body over any connection (NHttpSource), and the wait for the interim
// answer to "Expect: 100-continue". Shared by the plain, HTTPS and TLS-proxy paths.
#pragma once
#include "NHttpClient.h"

struct NHttpSource;

enum NHttpBodyResult : i32 {
  kHttpBodySent = 0,
  kHttpBodyWriteFailed = 1,   // the connection refused bytes
  kHttpBodySourceFailed = 2,  // the upload callback failed or ended before its stated length
};

// Writes all bytes and counts them as sent; a failed write sets error 55.
bool HttpWriteAll(NHttpClient* client, NHttpSource* connection, const void* bytes, i32 length);
// The body: in memory (traced, in pieces of 16384 bytes), from the upload callback with the client's
// upload length, or chunked in pieces of at most `chunkPiece` bytes when that length is unknown. The
// upload rate limit applies after each piece. A failure sets the client's error number.
NHttpBodyResult HttpSendBody(NHttpClient* client, NHttpSource* connection, const void* body, i32 bodyLength,
                             NHttpUploadRead upload, void* uploadUser, i32 chunkPiece);
// Waits for the interim answer to "Expect: 100-continue": the status of the first head that arrives,
// 0 when the wait ends first, negative on failure (error 52 when the peer closed without a byte, else
// 56). The bytes stay as the client's leftover bytes, which the response reader consumes first.
i32 WaitContinueStatus(NHttpClient* client, NHttpSource* connection, i32 waitMs);
