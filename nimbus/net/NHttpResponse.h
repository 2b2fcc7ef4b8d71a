// NHttpResponse: one HTTP response as the client hands it back. Owned by the caller, usually on its
// stack; header values are cut to fixed lengths (see NHttpHeaders).
#pragma once
#include "NClasses/NByteArray.h"
#include "NClasses/NString.h"

struct NHttpResponse {
  i32 status;  // -1: no response
  NString contentType;
  NString setCookie;  // last Set-Cookie value, at most 511 bytes (every line goes to the jar)
  i64 contentLength;  // -1: none
  NString location;
  NString contentRange;
  NString etag;
  NString lastModified;
  NString contentEncoding;  // every Content-Encoding line, joined; emptied once the body is decoded
  NString server;
  NString rawHeaders;  // header lines of the final response, CR LF separated
  i32 connectMs;
  i32 nameLookupMs;
  i32 tlsConnectMs;
  i32 requestSentMs;
  i32 redirectMs;
  i32 firstByteMs;
  i32 serverWaitMs;
  i32 totalMs;
  u8 chunked;
  u8 connectionClose;
  u8 connectionKeepAlive;
  i32 redirectCount;
  i64 hstsMaxAge;  // -1: none
  u8 hstsIncludeSubdomains;
  NByteArray body;
  NString httpVersion;  // after "HTTP/", at most 8 characters
  i32 newConnection;
  i32 certificateError;
  u8 truncated;
  u8 locationCut;  // the Location value was longer than kept: it must not be followed
  u8 encodingCut;  // the Content-Encoding list was longer than kept: the body is left as received
};

void HttpResponseInit(NHttpResponse* response);
void HttpResponseDestroy(NHttpResponse* response);
void HttpResponseMove(NHttpResponse* target, NHttpResponse* source);
void HttpResponseReset(NHttpResponse* response);
