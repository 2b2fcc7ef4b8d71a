// Keep-alive GETs of 1 KiB and 1 MiB files from nginx on loopback: the HTTP client (one kept
// connection, response read and stored) against the raw NTcpStream carrying the same request and
// reading the same response bytes on its own kept connection. Both sides run in one fiber task and are
// interleaved round by round; bodies are checked before anything is timed.
//   HttpWinBench            full rounds
//   HttpWinBench --smoke    one short round (checks that both sides agree)
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "BenchTimer.h"
#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NScheduler.h"
#include "NClasses/NRuntime.h"
#include "NClasses/NTcpStream.h"
#include "net/NHttpClient.h"

namespace {

std::wstring WinPath(const std::string& unixPath) {
  std::wstring w = L"Z:";
  for (char c : unixPath) w += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return w;
}

bool RunShell(const std::string& script) {
  std::wstring cmd = L"Z:\\bin\\sh -c \"";
  for (char c : script) cmd += static_cast<wchar_t>(static_cast<unsigned char>(c));
  cmd += L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

bool WriteUnixFile(const std::string& path, const std::string& content) {
  std::ofstream out(WinPath(path).c_str(), std::ios::binary);
  out << content;
  return static_cast<bool>(out);
}

std::string ReadUnixFile(const std::string& path) {
  std::ifstream in(WinPath(path).c_str(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// nginx in a fresh folder under /tmp, stopped by its process id.
struct Nginx {
  std::string dir;
  int pid = 0;
  int port = 0;
  bool Start() {
    dir = "/tmp/nimbus-httpbench-" + std::to_string(GetCurrentProcessId());
    if (!CreateDirectoryW(WinPath(dir).c_str(), nullptr)) return false;
    port = 20000 + static_cast<int>(GetCurrentProcessId() % 20000);
    std::string conf = "worker_processes 1; pid " + dir + "/nginx.pid; error_log " + dir +
                       "/error.log; daemon off;\nevents { worker_connections 16; }\nhttp { access_log off; "
                       "keepalive_requests 1000000; client_body_temp_path " + dir + "/t1; proxy_temp_path " +
                       dir + "/t2; fastcgi_temp_path " + dir + "/t3; uwsgi_temp_path " + dir +
                       "/t4; scgi_temp_path " + dir + "/t5;\nserver { listen 127.0.0.1:" + std::to_string(port) +
                       "; root " + dir + "; }\n}\n";
    std::string small(1024, 's'), big(1 << 20, 'b');
    for (size_t i = 0; i < big.size(); i += 61) big[i] = static_cast<char>('a' + (i / 61) % 26);
    if (!WriteUnixFile(dir + "/nginx.conf", conf) || !WriteUnixFile(dir + "/1k", small) ||
        !WriteUnixFile(dir + "/1m", big))
      return false;
    RunShell("timeout 600 /usr/sbin/nginx -e " + dir + "/error.log -p " + dir + " -c " + dir + "/nginx.conf >" + dir +
             "/out.log 2>&1 & echo $! > " + dir + "/pid");
    for (int i = 0; i < 100 && pid == 0; ++i) {
      pid = atoi(ReadUnixFile(dir + "/pid").c_str());
      if (!pid) Sleep(20);
    }
    return pid != 0;
  }
  ~Nginx() {
    if (pid) RunShell("kill " + std::to_string(pid));
    if (!dir.empty()) RunShell("sleep 0.2; rm -rf '" + dir + "'");
  }
};

// True once something accepts connections on the port (nginx starts in the background).
bool WaitForListener(int port) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  for (int i = 0; i < 200; ++i) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    closesocket(s);
    if (ok) return true;
    Sleep(25);
  }
  return false;
}

struct Job {
  NLoop* loop;
  int port;
  BenchOptions options;
  int failures = 0;
};

// The raw side: the same request, and the response read to its end by Content-Length.
struct Raw {
  NTcpStream stream;
  std::string buf;
  bool Get(const std::string& request, std::string* body) {
    if (TcpWriteAll(&stream, request.data(), static_cast<i32>(request.size()), 0) != static_cast<i32>(request.size()))
      return false;
    size_t end = std::string::npos;
    char tmp[65536];
    buf.clear();
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      i32 n = TcpRead(&stream, tmp, sizeof tmp, 10000);
      if (n <= 0) return false;
      buf.append(tmp, n);
    }
    size_t cl = buf.find("Content-Length: ");
    if (cl == std::string::npos || cl > end) return false;
    size_t total = end + 4 + static_cast<size_t>(atoll(buf.c_str() + cl + 16));
    body->assign(buf, end + 4, std::string::npos);
    body->reserve(total - end - 4);
    while (end + 4 + body->size() < total) {
      i32 n = TcpRead(&stream, tmp, sizeof tmp, 10000);
      if (n <= 0) return false;
      body->append(tmp, n);
    }
    return true;
  }
};

void BenchBody(void* p) {
  Job* job = static_cast<Job*>(p);
  NHttpClient c;
  HttpClientInit(&c, job->loop);
  c.keepAlive = 1;
  Raw raw;
  TcpStreamInit(&raw.stream, job->loop);
  if (!TcpConnectHost(&raw.stream, "127.0.0.1", static_cast<u16>(job->port), 5000)) {
    fprintf(stderr, "raw connect failed\n");
    ++job->failures;
  }
  PrintHeader("HTTP client keep-alive GETs from nginx (peer: raw NTcpStream on a kept connection)");
  for (const char* file : {"/1k", "/1m"}) {
    if (job->failures) break;
    std::string url = "http://127.0.0.1:" + std::to_string(job->port) + file;
    std::string request = std::string("GET ") + file + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(job->port) +
                          "\r\nUser-Agent: Nimbus/1.0\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n";
    NHttpResponse r;
    HttpResponseInit(&r);
    bool ok = HttpGet(&c, url.c_str(), &r, 10000);
    std::string ours(reinterpret_cast<const char*>(BytesData(&r.body)), BytesSize(&r.body));
    HttpResponseDestroy(&r);
    std::string peer;
    bool peerOk = raw.Get(request, &peer);
    if (!ok || !peerOk || ours != peer || ours.empty()) {
      fprintf(stderr, "%s: bodies differ (ours %zu, raw %zu)\n", file, ours.size(), peer.size());
      ++job->failures;
      break;
    }
    double bytes = static_cast<double>(ours.size());
    BenchResult pr = BenchCompare(
        job->options, bytes,
        [&] {
          NHttpResponse resp;
          HttpResponseInit(&resp);
          if (!HttpGet(&c, url.c_str(), &resp, 10000) || BytesSize(&resp.body) != ours.size()) ++job->failures;
          HttpResponseDestroy(&resp);
        },
        [&] {
          std::string body;
          if (!raw.Get(request, &body) || body.size() != ours.size()) ++job->failures;
        });
    PrintRow(file[2] == 'k' ? "keep-alive GET 1 KiB" : "keep-alive GET 1 MiB", pr);
  }
  TcpStreamDestroy(&raw.stream);
  HttpClientDestroy(&c);
  LoopStop(job->loop);
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions options = ParseBenchOptions(argc, argv);
  if (GetFileAttributesW(L"Z:\\usr\\sbin\\nginx") == INVALID_FILE_ATTRIBUTES) {
    printf("nginx is not installed (Debian package nginx): nothing to compare\n");
    return 0;
  }
  Nginx nginx;
  if (!nginx.Start()) {
    fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  NLoop loop;
  if (!LoopInit(&loop)) return 1;
  NScheduler scheduler;
  SchedulerInit(&scheduler, &loop);
  Job job{&loop, nginx.port, options};
  if (!WaitForListener(nginx.port)) {
    fprintf(stderr, "nginx does not listen\n");
    return 1;
  }
  if (!Spawn(&scheduler, BenchBody, &job, 1 << 20)) return 1;
  LoopRun(&loop);
  SchedulerDestroy(&scheduler);
  LoopDestroy(&loop);
  return job.failures ? 1 : 0;
}
