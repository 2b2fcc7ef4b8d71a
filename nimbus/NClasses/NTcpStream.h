// NTcpStream: a non-blocking TCP byte stream on an NLoop. Connect, read and write-all look blocking to
// the coroutine that calls them: they register loop callbacks, yield, and are resumed by the stream's
// socket watcher, a timer or a cancel-token wake-up.
//
// Two error fields report failures: the OS error (a framework error code, 0 or negative) and the
// network error number (0 none, 6 resolve failed, 7 connect failed, 28 timed out, 45 local bind failed).
#pragma once
#include "NSocket.h"
#include "NString.h"
#include "NTaskWaiter.h"

struct NLoop;
struct NTcpStream;

enum NTcpNetError : i32 {
  kTcpErrNone = 0,
  kTcpErrResolve = 6,
  kTcpErrConnect = 7,
  kTcpErrTimeout = 28,
  kTcpErrBind = 45,
};

typedef void (*NTcpDataCallback)(NTcpStream* stream, const u8* bytes, i32 length, void* user);
typedef void (*NTcpCloseCallback)(NTcpStream* stream, void* user);
typedef void (*NTcpConnectCallback)(NTcpStream* stream, u8 ok, void* user);

// Unread bytes a stream buffers while nobody reads; above it the stream stops reading from the socket
// (the peer's sends then wait in the system's buffers) until a reader drains it below the bound.
constexpr i32 kTcpReceiveBound = 1 << 20;

struct NTcpStream {
  NLoop* loop;
  i32 socket;  // -1 when none
  u8 connecting;
  u8 closed;
  i32 osError;
  i32 netError;
  i32 resolveTimeMs;  // how long the last name resolution took
  NString bindAddress;  // local address to bind before connecting; empty: any
  u16 bindPort;         // 0: any
  NTcpDataCallback dataCallback;
  void* dataUser;
  NTcpCloseCallback closeCallback;
  void* closeUser;
  NTcpConnectCallback connectCallback;
  void* connectUser;
  u8* sendBuffer;
  i32 sendCapacity;
  i32 sendStart;
  i32 sendEnd;
  u8* recvBuffer;
  i32 recvCapacity;
  i32 recvLength;
  i32 recvConsumed;
  u8* directTarget;  // a waiting reader's own buffer, filled first
  i32 directCapacity;
  u8 writeInterest;
  u8 endOfStream;
  u8 readPaused;  // read interest dropped: kTcpReceiveBound unread bytes wait for a reader
  NTaskWaiter* writeWaiter;
  NTaskWaiter* connectWaiter;
  u8* destroyedFlag;  // installed by code running callbacks; destruction sets it
  i32 familyPreference;  // 0 any, 4, 6
};

NTcpStream* TcpStreamInit(NTcpStream* stream, NLoop* loop);
void TcpStreamDestroy(NTcpStream* stream);
void TcpStreamClose(NTcpStream* stream);

// From a task. timeoutMs 0 means no limit.
bool TcpConnectHost(NTcpStream* stream, const char* host, u16 port, u32 timeoutMs);
bool TcpConnectAddr(NTcpStream* stream, const NSockAddr* address, u32 timeoutMs);
bool TcpConnectRace(NTcpStream* stream, const NSockAddr* addresses, i32 count, u32 timeoutMs);

// From a task: bytes read (> 0), 0 at end of stream, -2 timed out, -3 cancelled, -22 bad argument or
// not in a task, -31 no memory, another negative OS error, -1 closed without error.
i32 TcpRead(NTcpStream* stream, void* buffer, i32 capacity, u32 timeoutMs);
// Non-blocking: length when everything was sent or queued; see the implementation for the failures.
i32 TcpWrite(NTcpStream* stream, const void* bytes, i32 length);
// From a task: length once every byte has left the queue within timeoutMs (0: no limit), -2 when the
// time ran out first (the rest stays queued), else another negative code.
i32 TcpWriteAll(NTcpStream* stream, const void* bytes, i32 length, u32 timeoutMs);
bool TcpSetNoDelay(NTcpStream* stream, bool on);
// The calling thread's address-family preference for new streams; returns the previous one.
i32 SetThreadIpFamily(i32 family);

// Orders addresses for a connect race: when both families occur, alternate them starting with IPv6
// when ipv6First, else IPv4, each family in its own order. In place.
void TcpOrderAddresses(NSockAddr* addresses, i32 count, bool ipv6First);
