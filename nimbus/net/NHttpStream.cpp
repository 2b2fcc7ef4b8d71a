/*
 * Prepares and frees the record of one HTTP/2 request; the body and response it points to are left
 * untouched.
 */
#include "NHttpStream.h"

#include <string.h>

void HttpStreamInit(NHttpStream* st) {
  memset(st, 0, sizeof(*st));
  StringInit(&st->method);
  StringInit(&st->host);
  StringInit(&st->path);
  StringInit(&st->contentType);
  StringInit(&st->userAgent);
  StringInit(&st->extraHeaders);
  StringInit(&st->cookie);
  st->status = -1;
}

void HttpStreamDestroy(NHttpStream* st) {
  StringSecureClear(&st->cookie);
  StringSecureClear(&st->extraHeaders);
  // Received fields can include cookies, so they are zeroed while the buffer is still held. The
  // pointer is null until something is stored.
  if (st->headerText.data) memset(st->headerText.data, 0, static_cast<size_t>(st->headerText.size));
  StringRelease(&st->method);
  StringRelease(&st->host);
  StringRelease(&st->path);
  StringRelease(&st->contentType);
  StringRelease(&st->userAgent);
  StringRelease(&st->extraHeaders);
  StringRelease(&st->cookie);
  HttpBufferRelease(&st->headerText);
  HttpBufferRelease(&st->received);
}
