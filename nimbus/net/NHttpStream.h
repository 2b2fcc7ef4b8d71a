// NHttpStream: one request on a shared HTTP/2 connection, from submission until its answer is complete
// (or has failed). The submitting task owns the record; the connection's queue links it while it runs.
#pragma once
#include "NClasses/NString.h"
#include "NClasses/NTypes.h"
#include "NHttpBuffer.h"

struct NHttpResponse;
struct NTaskWaiter;

// The submitter's wake-up slot: its sleeping task (none while it runs) and how many of the streams it
// submitted in one call are not finished.
struct NHttp2WakeSlot {
  NTaskWaiter* sleeping;
  i32 unfinished;
  i32 streams;  // streams of the call (a single one may stream its body to the on-data callback)
};

struct NHttpStream {
  NString method;  // "GET" when empty
  NString host;
  u16 port;
  NString path;  // "/" when empty
  const u8* body;  // not owned
  i32 bodyLength;
  NString contentType;
  NString userAgent;
  NString extraHeaders;
  NString cookie;
  NHttpResponse* response;  // not owned
  u64 submitTime;
  u64 sentTime;
  NHttp2WakeSlot* waiter;
  u32 streamId;  // 0 until opened
  i32 bodySent;
  u8 sent;  // headers and the whole body are queued
  NHttpBuffer headerText;  // "name: value\r\n" per received field
  NHttpBuffer received;    // the body in buffered mode
  i64 bodyTotal;
  i32 status;  // -1 until ":status" arrives
  u8 headersSeen;
  u8 streaming;
  u8 aborted;
  u8 ended;
  u8 done;
  u8 success;
  u8 unprocessed;  // failed before the peer processed it (refused, or above a GOAWAY's last id): safe to resend
  i32 error;
  NHttpStream* next;
};

void HttpStreamInit(NHttpStream* stream);
// Frees what the stream holds; the cookie and the extra header block are wiped first.
void HttpStreamDestroy(NHttpStream* stream);
