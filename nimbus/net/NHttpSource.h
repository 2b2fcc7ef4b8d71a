// NHttpSource: the connection an HTTP/1.1 exchange talks over. A table of operations over a TCP stream,
// a TLS connection or (for tests and fuzzing) bytes in memory, so one head writer, body sender and
// response reader serve every path.
#pragma once
#include "NClasses/NTypes.h"

struct NHttpSource;
struct NTcpStream;
struct NTlsConn;

struct NHttpSourceOps {
  // Bytes read (> 0); 0 only at the peer's orderly end (FIN over TCP, close_notify over TLS); -2 timed
  // out; -51 a TLS alert or a record that failed its checks; another negative number when the connection
  // failed or ended otherwise (a reset, an end without close_notify), which may have cut the data short.
  // A timeout of 0 means no limit.
  i32 (*read)(NHttpSource* source, void* buffer, i32 capacity, u32 timeoutMs);
  // True when every byte was written.
  bool (*write)(NHttpSource* source, const void* bytes, i32 length);
  // True when a read would not wait: bytes, the end of the connection or a failure are already there.
  // A kept connection must show nothing before it carries another request.
  bool (*hasInput)(NHttpSource* source);
};

struct NHttpSource {
  const NHttpSourceOps* ops;
};

struct NHttpTcpSource {
  NHttpSource base;
  NTcpStream* stream;
};

struct NHttpTlsSource {
  NHttpSource base;
  NTlsConn* conn;
};

// Bytes in memory handed out in pieces: each read returns at most the next split length (cycled).
struct NHttpMemorySource {
  NHttpSource base;
  const u8* data;
  i32 length;
  i32 pos;
  const u8* splits;  // piece lengths (0 taken as 1); null: everything at once
  i32 splitCount;
  i32 splitIndex;
  i32 endResult;  // what a read returns after the data: 0 closed, -2 timeout, ...
};

// Unread bytes, the end of the stream or a failure already known to the stream or waiting in its socket.
bool HttpStreamHasInput(const NTcpStream* stream);
// The socket part of it: a peek that does not wait (the platform's own file).
bool HttpSocketHasInput(i32 socket);

void HttpTcpSourceInit(NHttpTcpSource* source, NTcpStream* stream);
void HttpTlsSourceInit(NHttpTlsSource* source, NTlsConn* conn);
// Writes to a memory source fail: it only replays an answer.
void HttpMemorySourceInit(NHttpMemorySource* source, const void* data, i32 length);
