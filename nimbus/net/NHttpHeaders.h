// Parsers of HTTP/1.1 response heads: the status line, header lines, Content-Length, chunk sizes,
// Strict-Transport-Security, and the connection-reuse decision. Pure functions over bytes.
#pragma once
#include "NHttpResponse.h"

constexpr i32 kHttpLocationMax = 2047;  // longer Location values are cut and not followed
constexpr i32 kHttpEncodingMax = 1023;  // a longer Content-Encoding list is cut and its body left as received

// Offset of the first CR LF CR LF, or -1.
i32 FindHeaderEnd(const void* bytes, i32 length);
// "HTTP/1.x", a space, then a code of 100 to 599 followed by a space or the end; else -1.
i32 ParseStatusCode(const void* line, i32 length);
void ParseHttpVersion(NHttpResponse* response, const void* line, i32 length);
// Hex digits, then nothing, blanks, or blanks and ";" extensions. Overflow-checked per digit.
bool ParseChunkSize(const void* line, i32 length, i64* size);
// Digits with optional surrounding blanks; false for anything else or a value above 2^63-1.
bool ParseContentLengthValue(const void* value, i32 length, i64* out);
// Strict-Transport-Security value: max-age (-1 when invalid or missing) and includeSubDomains.
void ParseStsValue(const void* value, i32 length, i64* maxAge, u8* includeSubdomains);
// Fills the header fields of the response from the header block (status line excluded). Content-Encoding
// lines are joined into one list.
// badLength: the framing cannot be trusted: a malformed or conflicting Content-Length, or a transfer
// coding other than one final chunked. conflict: both Transfer-Encoding chunked and
// Content-Length were given (the message must not be trusted for reuse).
void ParseResponseHeaders(const void* block, i32 length, NHttpResponse* response, u8* badLength, u8* conflict);
void FindHeaderValue(const NHttpResponse* response, NString* out, const char* name);
bool HeaderNameIs(const void* bytes, i32 length, const char* name);
bool HeaderListHas(const void* value, i32 length, const char* token);
bool ShouldCloseConnection(const NHttpResponse* response);
bool TokenEqualsNoCase(const void* bytes, i32 length, const char* lowerWord);
