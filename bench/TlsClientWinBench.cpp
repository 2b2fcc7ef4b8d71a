// TLS client handshakes per second (full and resumed) and bulk transfer against `openssl s_server` on
// 127.0.0.1, for our client (under Wine, over the Windows socket path) and for OpenSSL's own client
// (`openssl s_time`, a Unix process), interleaved over several rounds: median, spread and ratio. Full
// handshakes are shown with our default offer (X25519MLKEM768 and X25519 shares) and with the hybrid
// share left out, which is the same key exchange work as OpenSSL's client; resumed ones use tickets from
// connections verified against the test root.
//   TlsClientWinBench            2 s per round, 5 rounds, a 16 MiB file
//   TlsClientWinBench --smoke    one short round, a 256 KiB file
// Outputs are checked first: our client must read the served file whole. OpenSSL's rate is counted over
// the wall time of its process, start-up included.
// bench-option: link:nimbus_testsupport
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LoopbackWin.h"
#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NScheduler.h"
#include "NClasses/Async/NTask.h"
#include "NClasses/NClock.h"
#include "NClasses/NRuntime.h"
#include "tls/NTlsConn.h"
#include "tls/NTlsTickets.h"
#include "UnixServiceWin.h"

namespace {

// Wine may report a Unix process ended before it has: each script marks its end in a file.
bool RunMarked(const std::string& script, const std::string& mark, int waitMs) {
  return UnixRunScriptUntil("(" + script + "); touch '" + mark + "'", mark, waitMs);
}

bool PortOpen(int port) {
  int s = LoopbackConnect(port, false);
  if (s < 0) return false;
  LoopbackClose(s);
  return true;
}

struct Server {
  std::string dir;
  int port = 0;
  std::string pidFile;
  bool Start(const std::string& key) {
    port = LoopbackFreePort();
    pidFile = dir + "/server-" + std::to_string(port) + ".pid";
    UnixRunScript("cd '" + dir + "' && timeout 600 openssl s_server -quiet -accept 127.0.0.1:" + std::to_string(port) +
          " -cert " + key + ".pem -key " + key + ".key -WWW -tls1_3 >/dev/null 2>&1 & echo $! > '" + pidFile + "'",
                  10000);
    for (int i = 0; i < 500; ++i) {
      if (PortOpen(port)) return true;
      Sleep(10);
    }
    return false;
  }
  void Stop() {
    std::string pid = UnixReadFile(pidFile);
    if (!pid.empty()) UnixRunScript("kill " + pid, 10000);
  }
};

// Our client: one connection, optionally fetching a file; bytes read (0 for a bare handshake), -1 on failure.
struct Job {
  int port;
  const char* path;
  double seconds;
  bool hybrid = true;
  const std::string* anchor = nullptr;  // PEM of the root to verify against; with it, tickets are used
  u64 count = 0;
  u64 resumed = 0;
  u64 bytes = 0;
  bool failed = false;
};

void RunJob(void* p) {
  Job* job = static_cast<Job*>(p);
  NLoop* loop = CurrentTask()->scheduler->loop;
  u64 start = MonotonicNs();
  std::vector<u8> buf(65536);
  NTlsTicketCache cache;
  TicketCacheInit(&cache);
  do {
    NTlsConn conn;
    TlsConnInit(&conn, loop);
    conn.hybridEnabled = job->hybrid ? 1 : 0;
    if (job->anchor) {
      TlsAddTrust(&conn, reinterpret_cast<const u8*>(job->anchor->data()), static_cast<i32>(job->anchor->size()));
      conn.ticketCache = &cache;
    } else {
      TlsSetInsecure(&conn, true);
    }
    bool ok = TlsConnect(&conn, "127.0.0.1", static_cast<u16>(job->port), "localhost", 10000);
    job->resumed += conn.pskAccepted;
    if (ok && job->path) {
      std::string request = std::string("GET /") + job->path + " HTTP/1.0\r\n\r\n";
      ok = TlsWrite(&conn, reinterpret_cast<const u8*>(request.data()), static_cast<i32>(request.size())) > 0;
      for (i32 n; ok && (n = TlsRead(&conn, buf.data(), static_cast<i32>(buf.size()), 10000)) > 0;) job->bytes += n;
    }
    TlsConnDestroy(&conn);
    if (!ok) {
      job->failed = true;
      break;
    }
    ++job->count;
  } while ((MonotonicNs() - start) / 1e9 < job->seconds);
  job->seconds = (MonotonicNs() - start) / 1e9;
  TicketCacheDestroy(&cache);
  LoopStop(loop);
}

Job Ours(int port, const char* path, double seconds, bool hybrid = true, const std::string* anchor = nullptr) {
  Job job = {port, path, seconds};
  job.hybrid = hybrid;
  job.anchor = anchor;
  NLoop loop;
  NScheduler scheduler;
  LoopInit(&loop);
  SchedulerInit(&scheduler, &loop);
  Spawn(&scheduler, RunJob, &job, 0x40000);
  LoopRun(&loop);
  SchedulerDestroy(&scheduler);
  LoopDestroy(&loop);
  return job;
}

// OpenSSL's client: connections and bytes over the wall time of `openssl s_time`.
Job Theirs(const std::string& dir, int port, const char* path, double seconds, bool reuse = false) {
  Job job = {port, path, seconds};
  static int serial = 0;
  std::string out = dir + "/stime-" + std::to_string(++serial);
  std::string cmd = "openssl s_time -connect 127.0.0.1:" + std::to_string(port) + (reuse ? " -reuse" : " -new") +
                    " -time " + std::to_string(static_cast<int>(seconds + 0.5)) +
                    (path ? std::string(" -www /") + path : "") + " > '" + out + "' 2>&1";
  u64 start = MonotonicNs();
  job.failed = !RunMarked(cmd, out + ".done", 120000);
  job.seconds = (MonotonicNs() - start) / 1e9;
  std::string text = UnixReadFile(out);
  size_t at = text.rfind(" connections in ");
  size_t lineStart = text.rfind('\n', at == std::string::npos ? 0 : at);
  if (at == std::string::npos) {
    job.failed = true;
    return job;
  }
  job.count = strtoull(text.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1), nullptr, 10);
  size_t per = text.find(" bytes read per connection", at);
  if (per != std::string::npos) {
    size_t b = text.rfind(' ', per - 1);
    job.bytes = job.count * strtoull(text.c_str() + b + 1, nullptr, 10);
  }
  return job;
}

struct Stats {
  double median, low, high;
};

Stats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
  int rounds = smoke ? 1 : 5;
  double seconds = smoke ? 1 : 2;
  u64 fileBytes = smoke ? (256u << 10) : (16u << 20);
  std::string self = __FILE__;
  std::string script = self.substr(0, self.rfind('/')) + "/../tests/tls/peers/make-server-certs.sh";
  std::string dir = "/tmp/nimbus-tlsbench-" + std::to_string(GetCurrentProcessId());
  if (!RunMarked("mkdir -p '" + dir + "' && sh '" + script + "' '" + dir + "' p256 rsa2048 ed25519 && head -c " +
                     std::to_string(fileBytes) + " /dev/urandom > '" + dir + "/big.bin'",
                 dir + ".made", 120000) ||
      !UnixFileExists(dir + "/done")) {
    fprintf(stderr, "could not make the server certificates (openssl missing?)\n");
    return 1;
  }
  int status = 0;
  printf("TLS 1.3 handshakes per second against openssl s_server (x25519), %d rounds of %.0f s\n", rounds, seconds);
  for (const char* key : {"p256", "rsa2048", "ed25519"}) {
    Server server;
    server.dir = dir;
    if (!server.Start(key)) {
      fprintf(stderr, "s_server did not start\n");
      return 1;
    }
    Job check = Ours(server.port, "big.bin", 0);
    if (check.failed || check.bytes < fileBytes) {  // the reply is the file after a short header
      fprintf(stderr, "%s: our client read %llu bytes of %llu\n", key, static_cast<unsigned long long>(check.bytes),
              static_cast<unsigned long long>(fileBytes));
      status = 1;
    }
    std::vector<double> ours, plain, theirs;
    for (int r = 0; r < rounds; ++r) {
      Job a = Ours(server.port, nullptr, seconds);
      Job p = Ours(server.port, nullptr, seconds, false);
      Job b = Theirs(dir, server.port, nullptr, seconds);
      if (a.failed || p.failed || b.failed) status = 1;
      ours.push_back(a.count / a.seconds);
      plain.push_back(p.count / p.seconds);
      theirs.push_back(b.count / b.seconds);
    }
    Stats o = Summarise(ours), x = Summarise(plain), t = Summarise(theirs);
    printf("  %-8s openssl s_time %7.1f/s (%.1f..%.1f)\n", key, t.median, t.low, t.high);
    printf("  %-8s ours, hybrid offered %7.1f/s (%.1f..%.1f) ratio %.2f;  X25519 only %7.1f/s (%.1f..%.1f) ratio %.2f\n",
           "", o.median, o.low, o.high, t.median > 0 ? o.median / t.median : 0, x.median, x.low, x.high,
           t.median > 0 ? x.median / t.median : 0);
    if (strcmp(key, "p256") == 0) {
      std::vector<double> ob, tb;
      for (int r = 0; r < rounds; ++r) {
        Job a = Ours(server.port, "big.bin", seconds);
        Job b = Theirs(dir, server.port, "big.bin", seconds);
        if (a.failed || b.failed) status = 1;
        ob.push_back(a.bytes / a.seconds / 1048576.0);
        tb.push_back(b.bytes / b.seconds / 1048576.0);
      }
      Stats ao = Summarise(ob), at = Summarise(tb);
      printf("  bulk (%llu KiB file, AES-128-GCM) ours %8.1f MiB/s (%.1f..%.1f)   openssl %8.1f MiB/s (%.1f..%.1f)   "
             "ratio %.2f\n",
             static_cast<unsigned long long>(fileBytes >> 10), ao.median, ao.low, ao.high, at.median, at.low,
             at.high, at.median > 0 ? ao.median / at.median : 0);
      // Resumption: our connections verify against the root (tickets are kept only then) and each
      // resumes with the ticket the previous one received; s_time -reuse resumes its first session. Each
      // connection fetches a small file, so that the tickets sent after the handshake are read.
      std::string anchor = UnixReadFile(dir + "/ca.pem");
      Job first = Ours(server.port, "ca.pem", 0, true, &anchor);
      if (first.failed) {
        fprintf(stderr, "our verified connection failed\n");
        status = 1;
      }
      std::vector<double> orr, trr;
      for (int r = 0; r < rounds; ++r) {
        Job a = Ours(server.port, "ca.pem", seconds, true, &anchor);
        Job b = Theirs(dir, server.port, "ca.pem", seconds, true);
        // Every connection after the first of a round must have resumed.
        if (a.failed || b.failed || a.resumed + 1 < a.count) {
          fprintf(stderr, "resumption: %llu of %llu connections resumed\n", static_cast<unsigned long long>(a.resumed),
                  static_cast<unsigned long long>(a.count));
          status = 1;
        }
        orr.push_back(a.count / a.seconds);
        trr.push_back(b.count / b.seconds);
      }
      Stats ro = Summarise(orr), rt = Summarise(trr);
      printf("  resumed (ticket, verified) ours %7.1f/s (%.1f..%.1f)   openssl s_time -reuse %7.1f/s (%.1f..%.1f)   "
             "ratio %.2f\n",
             ro.median, ro.low, ro.high, rt.median, rt.low, rt.high, rt.median > 0 ? ro.median / rt.median : 0);
    }
    server.Stop();
  }
  if (dir.rfind("/tmp/nimbus-tlsbench-", 0) == 0) UnixRunScript("rm -rf '" + dir + "' '" + dir + ".made'", 10000);
  return status;
}
