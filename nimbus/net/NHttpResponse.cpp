/*
 * Sets up, frees, moves and resets the record of one HTTP answer. A record must be initialised
 * before any other call here, because moving into it or resetting it first releases what it holds.
 */
#include "NHttpResponse.h"

#include <string.h>

void HttpResponseInit(NHttpResponse* r) {
  memset(r, 0, sizeof(*r));
  StringInit(&r->contentType);
  StringInit(&r->setCookie);
  StringInit(&r->location);
  StringInit(&r->contentRange);
  StringInit(&r->etag);
  StringInit(&r->lastModified);
  StringInit(&r->contentEncoding);
  StringInit(&r->server);
  StringInit(&r->rawHeaders);
  StringInit(&r->httpVersion);
  BytesInit(&r->body);
  // Zero is a real length (an empty body), so absence needs -1.
  r->status = -1;
  r->contentLength = -1;
  r->hstsMaxAge = -1;
}

void HttpResponseDestroy(NHttpResponse* r) {
  StringRelease(&r->contentType);
  StringSecureClear(&r->setCookie);
  StringRelease(&r->setCookie);
  StringRelease(&r->location);
  StringRelease(&r->contentRange);
  StringRelease(&r->etag);
  StringRelease(&r->lastModified);
  StringRelease(&r->contentEncoding);
  StringRelease(&r->server);
  StringSecureClear(&r->rawHeaders);  // may hold cookies
  StringRelease(&r->rawHeaders);
  StringRelease(&r->httpVersion);
  BytesRelease(&r->body);
}

void HttpResponseMove(NHttpResponse* target, NHttpResponse* source) {
  HttpResponseDestroy(target);
  // The handles are copied bitwise, so source must be initialised afresh or both records would
  // release the same buffers. The two must be different records.
  memcpy(target, source, sizeof(*target));
  HttpResponseInit(source);
}

void HttpResponseReset(NHttpResponse* r) {
  NHttpResponse fresh;
  HttpResponseInit(&fresh);
  HttpResponseMove(r, &fresh);
}
