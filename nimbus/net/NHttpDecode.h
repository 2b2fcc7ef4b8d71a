// Content decoding chain: undoes a response's Content-Encoding list (gzip, deflate, br, zstd) in memory
// once the whole body is read.
#pragma once
#include "NClasses/NByteArray.h"

struct NHttpClient;
struct NHttpResponse;

// Every decoder output is capped: the client's maximum body, or this when the client sets none, so a
// small compressed body cannot grow without bound.
constexpr i64 kHttpDecodedCap = 256ll << 20;

// The decoded bytes; *decoded is true only when the list had an entry and every entry was undone.
NByteArray DecodeContentEncoding(const char* encoding, const NByteArray* body, i64 cap, bool* decoded);
void DecodeResponseBody(NHttpClient* client, NHttpResponse* response);
