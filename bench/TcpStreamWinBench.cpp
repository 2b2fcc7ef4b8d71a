// Loopback throughput of NTcpStream inside a coroutine against a plain blocking Winsock send/recv loop,
// both in this run, and the loop's timers and posted tasks per second.
//   TcpStreamWinBench            256 MiB per transfer
//   TcpStreamWinBench --smoke    4 MiB, fewer timers and tasks
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <thread>
#include <vector>

#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NScheduler.h"
#include "NClasses/NClock.h"
#include "NClasses/NExitList.h"
#include "NClasses/NRuntime.h"
#include "NClasses/NTcpStream.h"

namespace {

// Upper limit for a single send or receive on every path, plain and NTcpStream alike, so the
// ratios compare equal request sizes. It is also the length of the payload buffer that main fills.
const int kChunk = 64 * 1024;

// Owns a listening loopback socket for the length of one transfer. The destructor also closes it
// when Open fails partway.
struct Listener {
  SOCKET s = INVALID_SOCKET;
  int port = 0;
  // Binds with port 0, so the system picks a free port. getsockname then overwrites the address
  // with the real one, which is read back in host byte order. Because listen has already succeeded
  // here, a client may connect before the other thread reaches accept.
  bool Open() {
    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(a);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return false;
    }
    port = ntohs(a.sin_port);
    return true;
  }
  ~Listener() { closesocket(s); }
};

SOCKET ConnectBlocking(int port) {
  SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(port));
  if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    closesocket(c);
    return INVALID_SOCKET;
  }
  return c;
}

// Sends the same first bytes of data again and again until total is reached, so data must hold at
// least kChunk bytes whatever the total. After a short send the next one starts at the front of
// the buffer again, which is harmless because receivers count bytes and don't compare contents.
bool SendAllBlocking(SOCKET s, const char* data, u64 total) {
  u64 sent = 0;
  while (sent < total) {
    int n = send(s, data, static_cast<int>(total - sent < kChunk ? total - sent : kChunk), 0);
    if (n <= 0) return false;
    sent += static_cast<u64>(n);
  }
  return true;
}

// Returns fewer bytes than total when the peer closes early or recv fails. Callers detect a broken
// transfer by comparing the count.
u64 RecvAllBlocking(SOCKET s, u64 total) {
  std::vector<char> buf(kChunk);
  u64 got = 0;
  while (got < total) {
    int n = recv(s, buf.data(), kChunk, 0);
    if (n <= 0) break;
    got += static_cast<u64>(n);
  }
  return got;
}

// For example, 268435456 bytes in 500000000 ns is 256 MiB in 0.5 s, giving 512. A zero duration
// yields 0 instead of a division by zero.
double MiBps(u64 bytes, u64 ns) { return ns ? (bytes / 1048576.0) / (ns / 1e9) : 0; }

// Plain Winsock on both ends.
double PlainTransfer(u64 total, const std::vector<char>& data) {
  Listener l;
  if (!l.Open()) return 0;
  u64 got = 0;
  std::thread receiver([&] {
    SOCKET a = accept(l.s, nullptr, nullptr);
    got = RecvAllBlocking(a, total);
    closesocket(a);
  });
  SOCKET c = ConnectBlocking(l.port);
  u64 start = MonotonicNs();
  SendAllBlocking(c, data.data(), total);
  // send returns once the bytes are buffered, so the clock stops only after the receiver has
  // counted them all. The join also makes got safe to read on this thread.
  receiver.join();
  u64 ns = MonotonicNs() - start;
  closesocket(c);
  return got == total ? MiBps(total, ns) : 0;
}

// Shared between StreamTransfer and the coroutine. It lives on the caller's stack, so it must
// outlive LoopRun.
struct StreamJob {
  NLoop* loop;
  int port;
  u64 total;
  const std::vector<char>* data;
  bool reading;  // the coroutine reads (the peer sends), else it writes
  u64 moved = 0;
  u64 startNs = 0;
  u64 endNs = 0;
};

// Coroutine body: connects, moves the bytes and records its progress in the job. Timing starts
// after the connection is made, so connection setup isn't counted.
void StreamBody(void* p) {
  StreamJob* j = static_cast<StreamJob*>(p);
  NTcpStream st;
  TcpStreamInit(&st, j->loop);
  if (TcpConnectHost(&st, "127.0.0.1", static_cast<u16>(j->port), 5000)) {
    j->startNs = MonotonicNs();
    if (j->reading) {
      std::vector<char> buf(kChunk);
      while (j->moved < j->total) {
        i32 n = TcpRead(&st, buf.data(), kChunk, 10000);
        if (n <= 0) break;
        j->moved += static_cast<u64>(n);
      }
      j->endNs = MonotonicNs();
    } else {
      while (j->moved < j->total) {
        u64 left = j->total - j->moved;
        i32 n = static_cast<i32>(left < kChunk ? left : kChunk);
        if (TcpWriteAll(&st, j->data->data(), n, 0) != n) break;
        j->moved += static_cast<u64>(n);
      }
    }
  }
  TcpStreamDestroy(&st);
  // Reached after a failed connect or a short transfer too; otherwise LoopRun in StreamTransfer
  // would not return.
  LoopStop(j->loop);
}

// A figure measured without a working loop would be meaningless: a failed start is reported and the
// figure becomes 0, which fails the run.
bool StartLoop(NLoop* loop) {
  if (LoopInit(loop)) return true;
  fprintf(stderr, "event loop failed to start\n");
  return false;
}

double StreamTransfer(u64 total, const std::vector<char>& data, bool reading) {
  Listener l;
  if (!l.Open()) return 0;
  // Before the peer starts: a loop that failed to start would leave it waiting in accept.
  NLoop loop;
  if (!StartLoop(&loop)) return 0;
  u64 peerMoved = 0, peerEnd = 0;
  std::thread peer([&] {
    SOCKET a = accept(l.s, nullptr, nullptr);
    if (reading) {
      SendAllBlocking(a, data.data(), total);
      peerMoved = total;
    } else {
      peerMoved = RecvAllBlocking(a, total);
    }
    peerEnd = MonotonicNs();
    closesocket(a);
  });
  NScheduler scheduler;
  SchedulerInit(&scheduler, &loop);
  StreamJob job{&loop, l.port, total, &data, reading};
  if (Spawn(&scheduler, StreamBody, &job, 0x40000)) LoopRun(&loop);
  peer.join();
  SchedulerDestroy(&scheduler);
  LoopDestroy(&loop);
  // The end time comes from the receiving side: the coroutine when it reads, the peer thread when
  // the coroutine writes.
  u64 end = reading ? job.endNs : peerEnd;
  bool complete = reading ? job.moved == total : peerMoved == total;
  // The end > startNs test keeps the unsigned subtraction from wrapping and the duration above
  // zero.
  return complete && end > job.startNs ? MiBps(total, end - job.startNs) : 0;
}

struct TimerRun {
  NLoop* loop;
  u64 target;
  u64 fired = 0;
};

void TimerFired(void* p) {
  TimerRun* r = static_cast<TimerRun*>(p);
  // Uses >= because other timers are still in flight when the target is reached and may fire
  // afterwards, taking fired past it.
  if (++r->fired >= r->target) {
    LoopStop(r->loop);
    return;
  }
  LoopAddOneShotTimer(r->loop, 0, TimerFired, r);
}

double TimersPerSecond(u64 count) {
  NLoop loop;
  if (!StartLoop(&loop)) return 0;
  TimerRun run{&loop, count};
  // A few hundred timers in flight at once, each re-armed when it fires.
  for (int i = 0; i < 256; ++i) LoopAddOneShotTimer(&loop, 0, TimerFired, &run);
  u64 start = MonotonicNs();
  LoopRun(&loop);
  u64 ns = MonotonicNs() - start;
  LoopDestroy(&loop);
  return run.fired / (ns / 1e9);
}

struct PostRun {
  NLoop* loop;
  u64 target;
  volatile u64 ran = 0;
};

void PostedTask(void* p) {
  PostRun* r = static_cast<PostRun*>(p);
  // Equality is enough here: exactly target tasks are posted, so the last one stops the loop.
  if (++r->ran == r->target) LoopStop(r->loop);
}

double PostsPerSecond(u64 count) {
  NLoop loop;
  if (!StartLoop(&loop)) return 0;
  PostRun run{&loop, count};
  // Taken before the thread starts, so the figure covers posting as well as running the tasks.
  u64 start = MonotonicNs();
  std::thread poster([&] {
    for (u64 i = 0; i < count; ++i) LoopPost(&loop, PostedTask, &run);
  });
  LoopRun(&loop);
  u64 ns = MonotonicNs() - start;
  // The poster uses loop and run by reference, so it must finish before either goes away.
  poster.join();
  LoopDestroy(&loop);
  return run.ran / (ns / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  u64 total = smoke ? (4ull << 20) : (256ull << 20);
  std::vector<char> data(kChunk);
  for (int i = 0; i < kChunk; ++i) data[i] = static_cast<char>(i * 31);
  int rounds = smoke ? 1 : 3;
  double plain = 0, read = 0, write = 0;
  // Best of a few rounds: loopback throughput under Wine varies from run to run.
  for (int r = 0; r < rounds; ++r) {
    double p = PlainTransfer(total, data), rd = StreamTransfer(total, data, true), wr = StreamTransfer(total, data, false);
    if (p > plain) plain = p;
    if (rd > read) read = rd;
    if (wr > write) write = wr;
  }
  printf("loopback transfer of %llu MiB (%d KiB chunks)\n", static_cast<unsigned long long>(total >> 20), kChunk / 1024);
  printf("  plain blocking send/recv      %9.1f MiB/s\n", plain);
  printf("  NTcpStream TcpRead (coroutine) %9.1f MiB/s   ratio %.2f\n", read, plain ? read / plain : 0);
  printf("  NTcpStream TcpWriteAll         %9.1f MiB/s   ratio %.2f\n", write, plain ? write / plain : 0);
  u64 timers = smoke ? 20000 : 2000000, posts = smoke ? 20000 : 2000000;
  double timersPerSecond = TimersPerSecond(timers), postsPerSecond = PostsPerSecond(posts);
  printf("loop: %.0f timers/s (%llu one-shot timers), %.0f posted tasks/s from another thread (%llu)\n",
         timersPerSecond, static_cast<unsigned long long>(timers), postsPerSecond,
         static_cast<unsigned long long>(posts));
  // Failed measurements come back as 0, so one failed figure is enough to make the exit code 1.
  bool ok = plain > 0 && read > 0 && write > 0 && timersPerSecond > 0 && postsPerSecond > 0;
  ExitListRun();
  return ok ? 0 : 1;
}
