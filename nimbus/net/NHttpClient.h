// NHttpClient: the framework's HTTP client. One client is bound to one NLoop and used from one fiber
// task at a time; every network wait suspends the task, never the thread. Options are plain fields set
// after HttpClientInit (only the user agent and the extra header lines have setters).
#pragma once
#include "NClasses/NByteArray.h"
#include "NClasses/NString.h"
#include "NAltSvcCache.h"
#include "NCookieJar.h"
#include "NHstsStore.h"
#include "NHttpResponse.h"

struct NLoop;
struct NTcpStream;
struct NTlsConn;
struct NTlsTicketCache;
struct NTlsClientIdentity;
struct NHttp2Session;
struct NHttp2Queue;
struct NHttpConnPool;
struct NHttpClient;

// What only a running transport can do: release the connections it keeps and suspend its task. Set by
// a transport when it first runs, so the client record, its parsers and its reader need no socket or
// fiber code (and run over bytes in memory in tests).
struct NHttpConnOps {
  void (*dropPlain)(NHttpClient* client);    // the current plain connection
  void (*dropTls)(NHttpClient* client);      // the current TLS connection
  void (*closePooled)(NHttpClient* client);  // every parked connection
  void (*destroyPool)(NHttpClient* client);  // parked connections and the pool record
  void (*sleepMs)(NLoop* loop, i32 ms);      // suspends the running task (rate limits)
};

typedef bool (*NHttpOnResponse)(NHttpResponse* response, void* user);
typedef bool (*NHttpOnData)(const u8* bytes, i32 length, void* user);
typedef void (*NHttpTrace)(i32 kind, const u8* bytes, i32 length, void* user);
typedef void (*NHttpProgress)(i64 soFar, i64 total, void* user);
// Upload source: bytes placed in the buffer, 0 at the end, negative on failure.
typedef i32 (*NHttpUploadRead)(u8* buffer, i32 capacity, void* user);

// Network error numbers left in the client's last error.
enum NHttpError : i32 {
  kHttpErrNone = 0,
  kHttpErrUrl = 1,
  kHttpErrResolve = 6,
  kHttpErrConnect = 7,
  kHttpErrPartial = 18,
  kHttpErrMemory = 27,
  kHttpErrTimeout = 28,
  kHttpErrHandshake = 35,
  kHttpErrBind = 45,
  kHttpErrEmptyReply = 52,
  kHttpErrSend = 55,
  kHttpErrReceive = 56,
  kHttpErrCertificate = 60,
  kHttpErrPin = 90,
  kHttpErrOcsp = 91,
};

struct NHttpClient {
  NLoop* loop;
  NTlsConn* tlsConn;
  NString tlsHost;
  u16 tlsPort;
  NString tlsKey;  // route key of tlsConn (see NConnectionPool)
  u8 keepAlive;
  u8 contentDecoding;
  i32 maxRedirects;  // 5
  NHttpConnPool* pool;
  const NHttpConnOps* connOps;  // none until a transport keeps a connection
  NTcpStream* plainConn;
  NString plainKey;  // route key of plainConn (see NConnectionPool)
  NString extraHeaders;
  NString userAgent;  // "Nimbus/1.0"
  u8 cookies;
  NCookieJar cookieJar;
  NString proxyHost;
  u16 proxyPort;
  NString proxyCredentials;
  NString socks5Host;
  u16 socks5Port;
  NString socks5User;
  NString socks5Password;
  NString socks4Host;
  u16 socks4Port;
  NString socks4UserId;
  u8 socks4a;  // on
  NString hostRemap;
  i32 connectTimeoutMs;
  i64 maxBody;
  i32 headerBlockLimit;  // 65536
  u8 tlsProxyMode;
  u8 proxyTlsInsecure;
  i32 http2Option;
  NHttpOnResponse onResponse;
  NHttpOnData onData;
  void* callbackUser;
  u8 tcpNoDelay;
  NHttpTrace trace;
  void* traceUser;
  u8 tlsInsecure;
  u8 requireOcsp;
  NString pinnedKeys;
  NHstsStore hsts;
  NAltSvcCache* altSvc;
  u8 altSvcOn;
  NTlsTicketCache* ticketCache;
  NTlsTicketCache* sharedTicketCache;
  u8 sessionTickets;  // on
  u8 hstsPreload;     // on
  i64 requestCount;
  i64 bytesReceived;
  i64 bytesSent;
  i32 lastError;
  NString localAddress;
  u16 localPort;
  i64 downloadRateLimit;
  i64 uploadLength;  // -1
  i64 uploadRateLimit;
  u8 hybridKeyShare;  // on
  u16 cipherSuites[3];
  i32 cipherSuiteCount;
  u8 expectContinue;
  i32 expectWaitMs;  // 1000
  NByteArray leftover;
  i32 leftoverCount;
  NHttpProgress progress;
  void* progressUser;
  u8 clientIdentityInUse;
  NByteArray clientKeyBytes;
  NByteArray trustAnchors[8];
  i32 trustAnchorCount;
  NTlsClientIdentity* clientIdentity;  // a heap copy (MemAlloc) the client owns: ClearClientIdentity frees it
  i32 ipFamily;
  NHttp2Session* http2Session;
  NHttp2Queue* http2Queue;
  u8 http2OnlyWithKeepAlive;
  u8 keepCredentialsOnRedirect;
  u8 httpsOnly;
  u8 connectionReused;
  u8 dataReceived;
  u8 requestUnprocessed;  // the last HTTP/2 request failed before the peer processed it
  i64 firstByteTime;
  u64 deadlineMs;  // monotonic end of the running call (0: none); every wait is cut to it
};

void HttpClientInit(NHttpClient* client, NLoop* loop);
void HttpClientDestroy(NHttpClient* client);
bool HttpSetUserAgent(NHttpClient* client, const char* text);
bool HttpAddHeader(NHttpClient* client, const char* line);
bool HttpGet(NHttpClient* client, const char* url, NHttpResponse* response, i32 timeoutMs);
bool HttpPost(NHttpClient* client, const char* url, const void* body, i32 bodyLength, const char* contentType,
              NHttpResponse* response, i32 timeoutMs);
// The same POST handed straight to the HTTPS path (a negative length becomes 0).
bool HttpPostTls(NHttpClient* client, const char* url, const void* body, i32 bodyLength, const char* contentType,
                 NHttpResponse* response, i32 timeoutMs);
bool HttpPerform(NHttpClient* client, const char* method, const char* url, const void* body, i32 bodyLength,
                 NHttpUploadRead upload, void* uploadUser, i64 uploadLength, const char* contentType,
                 NHttpResponse* response, i32 timeoutMs);
void HttpCloseConnection(NHttpClient* client);
void HttpDropPlainConnection(NHttpClient* client);
void HttpClosePooled(NHttpClient* client);
// Wipes and frees the client identity and empties the client key bytes; when an identity was in use,
// also closes the current and pooled connections, so none made with it is reused without it.
void ClearClientIdentity(NHttpClient* client);
NAltSvcCache* GetAltSvcCache(NHttpClient* client);
void TaskSleepMs(NLoop* loop, i32 ms);

// One HTTPS request (HTTP/1.1 over the TLS client), for HttpPerform.
bool HttpRequestTls(NHttpClient* client, const char* method, const char* url, const void* body, i32 bodyLength,
                    NHttpUploadRead upload, void* uploadUser, const char* contentType, NHttpResponse* response,
                    i32 timeoutMs);
// One plain-http request in absolute form over a TLS connection to the HTTP proxy (TLS-proxy mode).
bool HttpRequestViaTlsProxy(NHttpClient* client, const char* method, const char* url, const void* body,
                            i32 bodyLength, const char* contentType, NHttpResponse* response, i32 timeoutMs);

// Authority after "http://" or "https://": host (brackets removed, IDNA applied), port (0 when none
// given) and the rest of the URL. False for user information, bad ports, bad or numeric-looking hosts.
bool ParseUrlAuthority(const char* afterScheme, NString* host, u16* port, const char** rest);
// The request target from the rest of a URL: fragment dropped, "/" when empty, "/" before a query.
NString RequestTargetFrom(const char* rest);
// Bytes above 0x20 and not 0x7F, "https://" or "http://", and an authority that parses. Port filled
// with the scheme's default when none is given.
bool CheckHttpUrl(const char* url, bool* https, NString* host, u16* port, const char** rest);
// Milliseconds a wait may take: the smaller of `timeoutMs` (0: none) and what remains of the call's
// deadline; -1 when the deadline has passed (the caller fails with a timeout at once).
i32 HttpWaitBudget(const NHttpClient* client, i32 timeoutMs);
