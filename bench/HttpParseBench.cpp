// Response parsing against the C library of Debian's libhttp-parser: the same keep-alive responses
// (headers of a typical server plus a 1 KiB, 64 KiB or chunked body) read from memory. Outputs are
// checked first (status and body bytes); MB/s counts the response bytes.
// bench-option: link:http_parser
#include <http_parser.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "BenchTimer.h"
#include "NClasses/NRuntime.h"
#include "net/NHttpClient.h"
#include "net/NHttpReader.h"
#include "net/NHttpSource.h"

namespace {

int g_failures;

std::string Response(size_t bodySize, bool chunked) {
  std::string body(bodySize, 'x');
  for (size_t i = 0; i < body.size(); i += 97) body[i] = static_cast<char>('a' + i % 26);
  std::string head =
      "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nDate: Tue, 15 Dec 2026 00:00:00 GMT\r\n"
      "Content-Type: application/json\r\nLast-Modified: Mon, 14 Dec 2026 10:00:00 GMT\r\n"
      "Connection: keep-alive\r\nETag: \"5f3a-1c2b\"\r\nAccept-Ranges: bytes\r\nCache-Control: max-age=60\r\n";
  if (!chunked) return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string out = head + "Transfer-Encoding: chunked\r\n\r\n";
  for (size_t off = 0; off < body.size(); off += 4096) {
    size_t n = std::min<size_t>(4096, body.size() - off);
    char line[16];
    snprintf(line, sizeof line, "%zx\r\n", n);
    out += line + body.substr(off, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

struct Ours {
  i32 status;
  size_t body;
};

// A client lives across many requests; its construction is not part of reading a response.
NHttpClient g_client;

Ours ParseOurs(const std::string& bytes) {
  NHttpClient& c = g_client;
  NHttpMemorySource src;
  HttpMemorySourceInit(&src, bytes.data(), static_cast<i32>(bytes.size()));
  NHttpResponse r;
  HttpResponseInit(&r);
  bool close = false;
  bool ok = ReadHttpResponse(&c, &src.base, &r, 0, &close, "GET");
  Ours o = {ok ? r.status : -1, BytesSize(&r.body)};
  HttpResponseDestroy(&r);
  return o;
}

// The peer collects the body as ours does, so both do the same work.
struct PeerState {
  std::string body;
  bool done;
};

Ours ParsePeer(const std::string& bytes) {
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  settings.on_body = [](http_parser* p, const char* at, size_t n) {
    static_cast<PeerState*>(p->data)->body.append(at, n);
    return 0;
  };
  settings.on_message_complete = [](http_parser* p) {
    static_cast<PeerState*>(p->data)->done = true;
    return 0;
  };
  http_parser parser;
  http_parser_init(&parser, HTTP_RESPONSE);
  PeerState state{std::string(), false};
  parser.data = &state;
  size_t used = http_parser_execute(&parser, &settings, bytes.data(), bytes.size());
  bool ok = used == bytes.size() && state.done;
  return {ok ? static_cast<i32>(parser.status_code) : -1, state.body.size()};
}

void Row(const BenchOptions& o, const char* name, const std::string& bytes) {
  if (!BenchWanted(o, name)) return;
  Ours a = ParseOurs(bytes), b = ParsePeer(bytes);
  if (a.status != b.status || a.body != b.body || a.status != 200) {
    fprintf(stderr, "%s: ours %d/%zu, peer %d/%zu\n", name, a.status, a.body, b.status, b.body);
    ++g_failures;
    return;
  }
  PrintRow(name, BenchCompare(o, static_cast<double>(bytes.size()), [&] { ParseOurs(bytes); },
                              [&] { ParsePeer(bytes); }));
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  HttpClientInit(&g_client, nullptr);
  PrintHeader("HTTP/1.1 response parsing (peer: libhttp-parser), response MB/s", "MB/s");
  Row(o, "headers + 1 KiB body", Response(1024, false));
  Row(o, "headers + 64 KiB body", Response(65536, false));
  Row(o, "headers + 64 KiB chunked body", Response(65536, true));
  Row(o, "headers only (204-like, empty body)", Response(0, false));
  HttpClientDestroy(&g_client);
  return g_failures ? 1 : 0;
}
