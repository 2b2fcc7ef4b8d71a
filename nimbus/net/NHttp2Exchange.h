// The HTTP/2 request exchange: requests become streams in the connection's queue; one task at a time
// (the driver) reads from the connection, feeds the session and completes every queued stream, while
// the other submitters sleep until their streams are done or the driver leaves.
#pragma once
#include "NClasses/NTypes.h"

struct NHttpClient;
struct NHttpResponse;
struct NHttpSource;
struct NHttpStream;
struct NHttp2Queue;
struct NHttp2Session;
struct NTlsConn;

// One request over the TLS connection: on the client's current session when `conn` is the current
// connection and has one, else on a session made for this call. True when the response was received
// completely.
bool Http2Submit(NHttpClient* client, NTlsConn* conn, const char* method, const char* host, u16 port,
                 const char* path, const void* body, i32 bodyLength, const char* contentType,
                 NHttpResponse* response, i32 timeoutMs);
// The same over any connection; `current` says whether it is the client's current connection.
bool Http2SubmitOver(NHttpClient* client, NHttpSource* conn, bool current, const char* method, const char* host,
                     u16 port, const char* path, const void* body, i32 bodyLength, const char* contentType,
                     NHttpResponse* response, i32 timeoutMs);
// Runs the streams to completion. They join the client's queue when `session` is the client's current
// session, else a queue of this call. True when all succeeded; otherwise the first failure's error
// number is left in the client.
bool Http2Run(NHttpClient* client, NHttpSource* conn, NHttp2Session* session, NHttpStream** streams, i32 count,
              i32 timeoutMs);
// Feeds what already waits on an idle session's connection to the session before it carries a new
// request: control frames are answered, and a frame for a stream that was never opened (an answer nobody
// asked for) ends the session. Does nothing while streams are queued (their driver reads). Reads wait at
// most timeoutMs, cut to the call's deadline.
void Http2DrainIdle(NHttpClient* client, NHttpSource* conn, NHttp2Session* session, i32 timeoutMs);
// Opens queued streams, queues their bodies as far as the windows allow and writes all queued output;
// false when a write fails.
bool Http2PumpFrames(NHttpClient* client, NHttpSource* conn, NHttp2Session* session, NHttp2Queue* queue);
// Opens the stream with its header list; the stream id or 0.
u32 BuildHttp2Headers(NHttp2Session* session, NHttpStream* stream);
// Completes a stream once and wakes its submitter when its last stream is done.
void Http2StreamDone(NHttpClient* client, NHttp2Queue* queue, NHttpStream* stream, bool success, i32 error);
// Fails every queued stream with `error`; 0 means 56 when data was received or the stream had its
// headers, else 52 (the connection closed before any answer).
void Http2FailAll(NHttpClient* client, NHttp2Queue* queue, i32 error, bool dataReceived);
// Hands one session event to the queued stream it concerns (events for other streams are dropped).
struct NH2Event;
void Http2HandleEvent(NHttpClient* client, NHttp2Session* session, NHttp2Queue* queue, NH2Event* event);
// Frees a session made for a connection (with the connection).
void Http2SessionFree(NHttp2Session* session);
