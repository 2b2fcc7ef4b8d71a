/*
 * Watches sockets through AFD poll requests, at most one in flight per socket, and collects the
 * completions on one I/O completion port. The kernel writes into the buffers of a socket's node
 * until its completion has been taken off the port, and that decides when a node may be freed. A
 * request is spent once it completes: AfdPollerWait reports it, queues the node and submits a
 * fresh request at the start of its next pass. Modify and remove only cancel a request in flight
 * and leave its completion to the wait. No lock is taken, so calls on one poller must not overlap.
 */
#include <winsock2.h>
#include <windows.h>
#include <winternl.h>
#include <string.h>

#include "NAfdPoller.h"
#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"

namespace {

// Must be a power of two, because AfdPollerAdd picks a slot by masking with kHelperCount - 1.
const i32 kHelperCount = 32;
// Tied to the 0xFF mask in BucketOf.
const i32 kBucketCount = 256;
const i32 kMaxBatch = 64;
const ULONG kIoctlAfdPoll = 0x12024;
const NTSTATUS kStatusPending = 0x103;
const NTSTATUS kStatusCancelled = static_cast<NTSTATUS>(0xC0000120);
const DWORD kSioBaseHandle = 0x48000022;
const DWORD kSioBspHandlePoll = 0x4800001D;

// AFD event bits.
const ULONG kAfdReceive = 0x1, kAfdExpedited = 0x2, kAfdSend = 0x4, kAfdDisconnect = 0x8, kAfdAbort = 0x10,
            kAfdLocalClose = 0x20, kAfdAccept = 0x80, kAfdConnectFail = 0x100;

typedef NTSTATUS(NTAPI* NtCreateFileFn)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
typedef NTSTATUS(NTAPI* NtDeviceIoControlFileFn)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, ULONG, PVOID, ULONG,
                                                 PVOID, ULONG);

// On submission events holds the bits to wait for; on completion the driver has replaced them with
// the bits that occurred.
struct AfdPollHandle {
  HANDLE handle;
  ULONG events;
  NTSTATUS status;
};

struct AfdPollInfo {
  LARGE_INTEGER timeout;
  ULONG handleCount;
  ULONG exclusive;
  AfdPollHandle handles[1];
};
static_assert(sizeof(AfdPollInfo) == 32, "AFD poll information is 32 bytes");

}  // namespace

// One watched socket together with the buffers of its request. It sits in a hash bucket while
// watched and moves to freeLater if it is removed with a request in flight.
struct NAfdSocket {
  OVERLAPPED overlapped;  // first: its first two words are the poll request's I/O status block
  AfdPollInfo info;
  NAfdSocket* bucketNext;
  NAfdSocket* rearmNext;
  HANDLE helper;
  i32 socket;
  HANDLE base;
  i32 interest;
  void* cookie;
  // Set while the kernel owns overlapped and info; the node must be neither freed nor resubmitted
  // until its completion is dequeued.
  u8 pending;
  u8 rearm;
  // Set while the node is linked in rearmList, so that it can't be linked twice.
  u8 queued;
  u8 freeing;
};

struct NAfdPoller {
  HANDLE port;
  HANDLE helpers[kHelperCount];
  NAfdSocket* buckets[kBucketCount];
  NAfdSocket* freeLater;  // linked through bucketNext
  NAfdSocket* rearmList;
  i32 socketCount;
  NtCreateFileFn ntCreateFile;
  NtDeviceIoControlFileFn ntDeviceIoControlFile;
};

namespace {

// Folds the second byte into the lowest before multiplying, as socket values are usually multiples
// of 4. Socket 260 gives 260 ^ 1 = 261, the product shifted right by 16 is 14479, and its low byte
// is bucket 143.
u32 BucketOf(i32 s) {
  u32 v = static_cast<u32>(s);
  return (((v ^ (v >> 8)) * 0x3779B1u) >> 16) & 0xFF;
}

// Every request also asks for the endings (disconnect, abort, local close), so that a watcher of either
// kind hears that its socket went away.
const ULONG kAfdEndings = kAfdDisconnect | kAfdAbort | kAfdLocalClose;
const ULONG kAfdReadable = kAfdReceive | kAfdExpedited | kAfdAccept | kAfdEndings;
const ULONG kAfdWritable = kAfdSend | kAfdConnectFail | kAfdEndings;

// Readable interest gives 0x83 plus the endings 0x38, so 0xBB; writable gives 0x104 plus 0x38, so
// 0x13C. An interest of 0 still waits for the endings.
ULONG MaskFor(i32 interest) {
  ULONG mask = kAfdEndings;
  if (interest & kPollReadable) mask |= kAfdReadable;
  if (interest & kPollWritable) mask |= kAfdWritable;
  return mask;
}

// Opens a helper handle on the AFD device and ties it to the port, so that polls sent through it
// complete there. Returns null on failure with nothing left open.
HANDLE AfdOpenHandle(NAfdPoller* afd) {
  static const wchar_t kName[] = L"\\Device\\Afd\\Nimbus";
  UNICODE_STRING name;
  name.Buffer = const_cast<PWSTR>(kName);
  // UNICODE_STRING lengths are in bytes without the terminator: 18 characters give 36.
  name.Length = static_cast<USHORT>((sizeof(kName) / sizeof(kName[0]) - 1) * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  OBJECT_ATTRIBUTES attributes;
  memset(&attributes, 0, sizeof(attributes));
  attributes.Length = sizeof(attributes);
  attributes.ObjectName = &name;
  IO_STATUS_BLOCK iosb;
  HANDLE h = nullptr;
  NTSTATUS status = afd->ntCreateFile(&h, SYNCHRONIZE, &attributes, &iosb, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      1 /* FILE_OPEN */, 0, nullptr, 0);
  if (status < 0 || !h) return nullptr;
  if (!CreateIoCompletionPort(h, afd->port, 0, 0)) {
    CloseHandle(h);
    return nullptr;
  }
  // Only the signalling of the handle itself is turned off. Requests that succeed at once still
  // post a packet to the port, which AfdSubmitPoll depends on.
  SetFileCompletionNotificationModes(h, FILE_SKIP_SET_EVENT_ON_HANDLE);
  return h;
}

// Sends one poll request for the node, which must have none in flight. The timeout is the largest
// possible, so the request ends by an event, a cancel or an error.
bool AfdSubmitPoll(NAfdPoller* afd, NAfdSocket* node) {
  memset(&node->overlapped, 0, sizeof(node->overlapped));
  node->info.timeout.QuadPart = 0x7FFFFFFFFFFFFFFFLL;
  node->info.handleCount = 1;
  node->info.exclusive = 0;
  node->info.handles[0].handle = node->base;
  node->info.handles[0].events = MaskFor(node->interest);
  node->info.handles[0].status = 0;
  IO_STATUS_BLOCK* iosb = reinterpret_cast<IO_STATUS_BLOCK*>(&node->overlapped);
  iosb->Status = kStatusPending;
  // The node is passed as the APC context, which the port hands back as lpOverlapped. A null
  // context would post no packet at all.
  NTSTATUS status = afd->ntDeviceIoControlFile(node->helper, nullptr, nullptr, node, iosb, kIoctlAfdPoll, &node->info,
                                               sizeof(node->info), &node->info, sizeof(node->info));
  // A failed submit posts no completion, so the node stays with the caller. Immediate success and
  // pending are treated alike, since both bring a packet.
  if (status < 0) {
    node->pending = 0;
    return false;
  }
  node->pending = 1;
  node->rearm = 0;
  return true;
}

void QueueRearm(NAfdPoller* afd, NAfdSocket* node) {
  node->rearm = 1;
  if (node->queued) return;
  node->queued = 1;
  node->rearmNext = afd->rearmList;
  afd->rearmList = node;
}

// Must run before a node is freed or moved to freeLater, or the next wait would follow a dangling
// link.
void UnlinkRearm(NAfdPoller* afd, NAfdSocket* node) {
  if (!node->queued) return;
  for (NAfdSocket** link = &afd->rearmList; *link; link = &(*link)->rearmNext) {
    if (*link == node) {
      *link = node->rearmNext;
      break;
    }
  }
  node->queued = 0;
}

// Hands out the link that points at the node, so that a removal can unhook it without walking the
// bucket again.
NAfdSocket* FindNode(NAfdPoller* afd, i32 socket, NAfdSocket*** linkOut) {
  NAfdSocket** link = &afd->buckets[BucketOf(socket)];
  for (; *link; link = &(*link)->bucketNext) {
    if ((*link)->socket == socket) {
      if (linkOut) *linkOut = link;
      return *link;
    }
  }
  return nullptr;
}

void UnlinkFreeLater(NAfdPoller* afd, NAfdSocket* node) {
  for (NAfdSocket** link = &afd->freeLater; *link; link = &(*link)->bucketNext) {
    if (*link == node) {
      *link = node->bucketNext;
      return;
    }
  }
}

// AFD knows only the base provider's sockets, while a layered provider may have wrapped this one.
// Two queries ask for the underlying handle; if both fail, the socket is used as it is.
HANDLE BaseHandle(SOCKET s) {
  SOCKET base = INVALID_SOCKET;
  DWORD bytes = 0;
  if (WSAIoctl(s, kSioBaseHandle, nullptr, 0, &base, sizeof(base), &bytes, nullptr, nullptr) == 0 &&
      base != INVALID_SOCKET) {
    return reinterpret_cast<HANDLE>(base);
  }
  if (WSAIoctl(s, kSioBspHandlePoll, nullptr, 0, &base, sizeof(base), &bytes, nullptr, nullptr) == 0 &&
      base != INVALID_SOCKET) {
    return reinterpret_cast<HANDLE>(base);
  }
  return reinterpret_cast<HANDLE>(s);
}

// A disconnect counts as readable so that a reader goes on to see the end of the stream, and an
// abort or failed connect as writable so that a waiting writer wakes.
i32 MapAfdEvents(ULONG afdEvents, i32 interest) {
  i32 bits = 0;
  if (afdEvents & (kAfdReceive | kAfdExpedited | kAfdAccept | kAfdDisconnect)) bits |= kPollReadable;
  if (afdEvents & (kAfdSend | kAfdAbort | kAfdConnectFail)) bits |= kPollWritable;
  if (afdEvents & (kAfdAbort | kAfdConnectFail)) bits |= kPollError;
  if (afdEvents & (kAfdDisconnect | kAfdLocalClose)) bits |= kPollHangup;
  // Error and hangup pass whatever the interest. With only writable interest, a disconnect loses
  // its readable bit and is reported as a hangup.
  return bits & (interest | kPollError | kPollHangup);
}

}  // namespace

NAfdPoller* AfdPollerCreate() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return nullptr;
  NtCreateFileFn create = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
  NtDeviceIoControlFileFn ioctl = reinterpret_cast<NtDeviceIoControlFileFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDeviceIoControlFile")));
  if (!create || !ioctl) return nullptr;
  NAfdPoller* afd = static_cast<NAfdPoller*>(MemAlloc(sizeof(NAfdPoller)));
  if (!afd) return nullptr;
  memset(afd, 0, sizeof(*afd));
  afd->ntCreateFile = create;
  afd->ntDeviceIoControlFile = ioctl;
  afd->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  if (!afd->port) {
    MemFree(afd);
    return nullptr;
  }
  // Slot 0 is opened here and must succeed, because AfdPollerAdd falls back on it when another
  // slot can't be opened.
  afd->helpers[0] = AfdOpenHandle(afd);
  if (!afd->helpers[0]) {
    CloseHandle(afd->port);
    MemFree(afd);
    return nullptr;
  }
  return afd;
}

// Frees idle nodes at once, cancels the requests of the others and collects their completions from
// the port before closing it.
void AfdPollerDestroy(NAfdPoller* afd) {
  if (!afd) return;
  while (afd->rearmList) {
    NAfdSocket* n = afd->rearmList;
    afd->rearmList = n->rearmNext;
    n->queued = 0;
  }
  for (i32 b = 0; b < kBucketCount; ++b) {
    NAfdSocket* n = afd->buckets[b];
    afd->buckets[b] = nullptr;
    while (n) {
      NAfdSocket* next = n->bucketNext;
      if (n->pending) {
        CancelIoEx(n->helper, &n->overlapped);
        n->freeing = 1;
        n->bucketNext = afd->freeLater;
        afd->freeLater = n;
      } else {
        MemFree(n);
      }
      n = next;
    }
  }
  afd->socketCount = 0;
  for (i32 i = 0; i < kHelperCount; ++i) {
    if (afd->helpers[i]) CloseHandle(afd->helpers[i]);
    afd->helpers[i] = nullptr;
  }
  // Nodes with a request in flight may be freed only once the port has handed their completion back.
  OVERLAPPED_ENTRY entries[kMaxBatch];
  // Each round waits up to 50 ms, and a round that brings nothing ends the collecting.
  for (i32 round = 0; round < 4096 && afd->freeLater; ++round) {
    ULONG got = 0;
    if (!GetQueuedCompletionStatusEx(afd->port, entries, kMaxBatch, &got, 50, FALSE) || got == 0) break;
    for (ULONG i = 0; i < got; ++i) {
      NAfdSocket* n = reinterpret_cast<NAfdSocket*>(entries[i].lpOverlapped);
      if (!n) continue;
      UnlinkFreeLater(afd, n);
      MemFree(n);
    }
  }
  CloseHandle(afd->port);
  while (afd->freeLater) {
    NAfdSocket* n = afd->freeLater;
    afd->freeLater = n->bucketNext;
    MemFree(n);
  }
  MemFree(afd);
}

i32 AfdPollerSocketCount(const NAfdPoller* afd) { return afd ? afd->socketCount : 0; }

// Starts polling a socket not yet watched; a duplicate is refused. The node joins its bucket only
// after the submit succeeds, so a failure needs no unlinking.
bool AfdPollerAdd(NAfdPoller* afd, i32 socket, i32 interest, void* cookie) {
  if (FindNode(afd, socket, nullptr)) return false;
  // Dropping the two low bits spreads sockets over the helpers: socket 260 gives 65 & 31 = slot 1.
  // The node keeps its helper, since a cancel must go through the handle that sent the request.
  i32 slot = (socket >> 2) & (kHelperCount - 1);
  if (!afd->helpers[slot]) afd->helpers[slot] = AfdOpenHandle(afd);
  HANDLE helper = afd->helpers[slot] ? afd->helpers[slot] : afd->helpers[0];
  NAfdSocket* node = static_cast<NAfdSocket*>(MemAlloc(sizeof(NAfdSocket)));
  if (!node) return false;
  memset(node, 0, sizeof(*node));
  node->helper = helper;
  node->socket = socket;
  node->base = BaseHandle(static_cast<SOCKET>(socket));
  node->interest = interest;
  node->cookie = cookie;
  if (!AfdSubmitPoll(afd, node)) {
    MemFree(node);
    return false;
  }
  u32 b = BucketOf(socket);
  node->bucketNext = afd->buckets[b];
  afd->buckets[b] = node;
  ++afd->socketCount;
  return true;
}

bool AfdPollerModify(NAfdPoller* afd, i32 socket, i32 interest, void* cookie) {
  NAfdSocket* node = FindNode(afd, socket, nullptr);
  if (!node) return false;
  node->interest = interest;
  node->cookie = cookie;
  // No request is in flight after a failed one or between a completion and its re-arm, so the new
  // mask can go out at once. If the node is also queued, the wait skips it as pending.
  if (!node->pending) return AfdSubmitPoll(afd, node);
  // The cancelled request completes through the port and is re-armed there with the new mask.
  CancelIoEx(node->helper, &node->overlapped);
  QueueRearm(afd, node);
  return true;
}

// Once this returns, the cookie is not reported again: the node has left its bucket, and a late
// completion only frees it.
bool AfdPollerRemove(NAfdPoller* afd, i32 socket) {
  NAfdSocket** link = nullptr;
  NAfdSocket* node = FindNode(afd, socket, &link);
  if (!node) return false;
  *link = node->bucketNext;
  --afd->socketCount;
  UnlinkRearm(afd, node);
  if (!node->pending) {
    MemFree(node);
    return true;
  }
  CancelIoEx(node->helper, &node->overlapped);
  node->freeing = 1;
  // bucketNext is free for reuse here because the node was unhooked from its bucket above.
  node->bucketNext = afd->freeLater;
  afd->freeLater = node;
  return true;
}

// Returns the number of events, 0 on timeout or -1 when the port fails. Re-arming on entry makes
// readiness level-triggered: a socket whose data was left unread completes its new request at
// once.
i32 AfdPollerWait(NAfdPoller* afd, NPollEvent* events, i32 capacity, i32 timeoutMs) {
  u64 deadline = timeoutMs > 0 ? MonotonicMs() + static_cast<u64>(timeoutMs) : 0;
  for (;;) {
    i32 out = 0;
    // The list is detached first, so that nodes put back during the walk wait for a later pass
    // instead of being visited again.
    NAfdSocket* list = afd->rearmList;
    afd->rearmList = nullptr;
    while (list) {
      NAfdSocket* n = list;
      list = n->rearmNext;
      n->queued = 0;
      // After a modify the old request may still be in flight, and submitting again would reuse
      // buffers the kernel owns. Its completion queues the node once more.
      if (n->pending || !n->rearm || n->freeing) continue;
      if (AfdSubmitPoll(afd, n)) continue;
      // A socket that can't be polled is reported as an error and not retried. With no room left
      // it stays queued, so that the error is not lost.
      if (out < capacity) {
        n->rearm = 0;
        events[out].reserved = -1;
        events[out].events = kPollError;
        events[out].cookie = n->cookie;
        ++out;
      } else {
        QueueRearm(afd, n);
      }
    }
    if (out > 0) return out;

    DWORD wait;
    if (timeoutMs == 0) {
      wait = 0;
    } else if (timeoutMs < 0) {
      wait = INFINITE;
    } else {
      u64 now = MonotonicMs();
      // The deadline is fixed on entry, so passes that yield no event don't stretch the wait: 100
      // ms begun at 5000 leaves 70 ms at 5030.
      wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    OVERLAPPED_ENTRY entries[kMaxBatch];
    // A completion yields at most one event, so taking no more than capacity completions leaves
    // room for each of them.
    ULONG limit = static_cast<ULONG>(capacity < kMaxBatch ? capacity : kMaxBatch);
    ULONG got = 0;
    if (!GetQueuedCompletionStatusEx(afd->port, entries, limit, &got, wait, FALSE)) {
      return GetLastError() == WAIT_TIMEOUT ? 0 : -1;
    }
    for (ULONG i = 0; i < got; ++i) {
      NAfdSocket* n = reinterpret_cast<NAfdSocket*>(entries[i].lpOverlapped);
      if (!n) continue;
      n->pending = 0;
      if (n->freeing) {
        UnlinkFreeLater(afd, n);
        MemFree(n);
        continue;
      }
      NTSTATUS status = static_cast<NTSTATUS>(n->overlapped.Internal);
      // Cancelled by a modify: there is nothing to report, and the next pass submits with the new
      // interest.
      if (status == kStatusCancelled) {
        QueueRearm(afd, n);
        continue;
      }
      if (status < 0) {
        // Reported once; the socket is polled again only when its interest changes.
        if (out < capacity) {
          events[out].reserved = -1;
          events[out].events = kPollError;
          events[out].cookie = n->cookie;
          ++out;
        }
        continue;
      }
      if (n->info.handleCount != 0) {
        i32 bits = MapAfdEvents(n->info.handles[0].events, n->interest);
        if (bits && out < capacity) {
          events[out].reserved = -1;
          events[out].events = bits;
          events[out].cookie = n->cookie;
          ++out;
        }
      }
      QueueRearm(afd, n);
    }
    if (out > 0) return out;
    // Completions came but none gave an event, so go round again to re-arm their nodes and wait
    // out the remaining time.
    if (got == 0) return 0;
  }
}
