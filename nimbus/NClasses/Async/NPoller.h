// Socket-readiness poller of the event loop, the wake pipe through which other threads interrupt a
// blocked poll, the once-per-process socket start-up and the mapping of system error numbers to the
// framework's negative error codes.
//
// Two back ends on Windows: AFD poll requests collected on a completion port (the default) and a
// WSAPoll fallback over a list of registrations. NIMBUS_IO_BACKEND = "select" forces the fallback,
// "iocp" demands the AFD back end (no poller without it); anything else tries AFD and falls back.
#pragma once
#include "NClasses/NTypes.h"

enum NPollBits : i32 { kPollReadable = 1, kPollWritable = 2, kPollError = 4, kPollHangup = 8 };

struct NPollEvent {
  i32 reserved;  // always -1
  i32 events;
  void* cookie;  // as given at registration
};

struct NAfdPoller;
struct NFallbackRegistration {
  i32 socket;
  i32 interest;
  void* cookie;
  NFallbackRegistration* next;
};

struct NPoller {
  NAfdPoller* afd;  // null in fallback mode
  NFallbackRegistration* head;
  i32 count;
  void* pollArray;  // heap array of poll entries, followed in the same block by the registration pointers
  i32 arrayCapacity;
};

NPoller* PollerCreate();
void PollerDestroy(NPoller* poller);
bool PollerAdd(NPoller* poller, i32 socket, i32 interest, void* cookie);
bool PollerModify(NPoller* poller, i32 socket, i32 interest, void* cookie);
bool PollerRemove(NPoller* poller, i32 socket);
// Events written, 0 on timeout, -1 on bad arguments or failure. timeout < 0 waits without limit.
i32 PollerWait(NPoller* poller, NPollEvent* events, i32 capacity, i32 timeoutMs);

struct NWakePipe {
  i32 readSocket;
  i32 writeSocket;
};

NWakePipe* WakePipeCreate();
void WakePipeDestroy(NWakePipe* pipe);
i32 WakePipeSocket(NWakePipe* pipe);
void WakePipeSignal(NWakePipe* pipe);
void WakePipeDrain(NWakePipe* pipe);

void NetStartup();
