// The HTTP/1.1 response head parsers and the response reader over bytes in memory, each response fed
// whole and in several random-looking splits (the result must not depend on how the bytes arrive).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NClasses/NClock.h"
#include "TestText.h"
#include "net/NHttpClient.h"
#include "net/NHttpHeaders.h"
#include "net/NHttpReader.h"
#include "net/NHttpSource.h"

namespace {

// Runs the head parsers on literal lines and the response reader on scripted bytes, and compares
// framing, body and error number with what is expected. ReadWith sets up a fresh client, memory
// source and response, calls ReadHttpResponse once and copies the results into an Outcome before
// it destroys them. Read repeats that for each row of kSplits and requires the same result. Tests
// call ReadWith directly where the outcome depends on bytes arriving together, or where a
// callback's sink must see a single run. The -1 defaults stand for a value that was not set.
struct Outcome {
  bool ok = false;
  bool close = false;
  i32 error = 0;
  i32 status = -1;
  std::string body;
  bool truncated = false;
  i64 contentLength = -1;
  i64 hstsMaxAge = -1;
  bool locationCut = false;
  // Takes the source's position, so it counts bytes consumed, not read calls.
  i32 reads = 0;
};

// The defaults describe a plain GET whose peer ends the connection in an orderly way, with no body
// limit (maxBody 0) and no callback. A negative endResult makes the source fail in a particular
// way once the bytes are used up.
struct Options {
  const char* method = "GET";
  i32 endResult = 0;  // what the source gives after the bytes
  i64 maxBody = 0;
  NHttpOnData onData = nullptr;
  void* user = nullptr;
  bool deadlinePassed = false;
};

// Each call has its own client, so no error, deadline or connection state carries over from one
// split to the next. The source is given pointers into bytes and splits, so both must outlive the
// read.
Outcome ReadWith(const std::string& bytes, const std::vector<u8>& splits, const Options& o) {
  NHttpClient c;
  HttpClientInit(&c, nullptr);
  c.maxBody = o.maxBody;
  c.onData = o.onData;
  c.callbackUser = o.user;
  if (o.deadlinePassed) c.deadlineMs = 1;  // long past
  NHttpMemorySource src;
  HttpMemorySourceInit(&src, bytes.data(), static_cast<i32>(bytes.size()));
  // An empty list becomes a null pointer, which offers the bytes without any splitting.
  src.splits = splits.empty() ? nullptr : splits.data();
  src.splitCount = static_cast<i32>(splits.size());
  src.endResult = o.endResult;
  NHttpResponse r;
  HttpResponseInit(&r);
  Outcome out;
  out.ok = ReadHttpResponse(&c, &src.base, &r, 1000, &out.close, o.method);
  // The error number lives in the client, not in the response, so it must be read before
  // HttpClientDestroy.
  out.error = c.lastError;
  out.status = r.status;
  // Copied by size, since a body may hold zero bytes. It is taken after failures too, because a
  // cut transfer keeps what had arrived.
  out.body.assign(reinterpret_cast<const char*>(BytesData(&r.body)), BytesSize(&r.body));
  out.truncated = r.truncated;
  out.contentLength = r.contentLength;
  out.hstsMaxAge = r.hstsMaxAge;
  out.locationCut = r.locationCut;
  out.reads = src.pos;
  HttpResponseDestroy(&r);
  HttpClientDestroy(&c);
  return out;
}

// The empty row must stay first: Read uses it as the reference for the others. {1} starts with a
// single byte and the mixed rows cut inside line ends, chunk sizes and header names.
const std::vector<std::vector<u8>> kSplits = {{}, {1}, {3, 1, 7}, {13, 2}, {64}};

// Reads the bytes under every split; all must agree. Returns the whole-read outcome.
Outcome Read(const std::string& bytes, const Options& o = Options()) {
  Outcome first = ReadWith(bytes, kSplits[0], o);
  for (size_t i = 1; i < kSplits.size(); ++i) {
    Outcome other = ReadWith(bytes, kSplits[i], o);
    EXPECT_EQ(first.ok, other.ok) << "split " << i;
    EXPECT_EQ(first.error, other.error) << "split " << i;
    // A failed read is compared by result and error number only. The close flag is not compared at
    // all, because surplus bytes are noticed only when they arrive together with the body.
    if (first.ok) {
      EXPECT_EQ(first.body, other.body) << "split " << i;
    }
  }
  return first;
}

}  // namespace

TEST(HttpHeaders, StatusLine) {
  struct Case { const char* line; i32 want; };
  // A status counts only after a known version and one space, with exactly three digits from 100
  // to 599, followed by a space or the end of the line. So 099 fails on its range and 200OK on
  // what follows; all refusals give -1.
  static const Case kCases[] = {{"HTTP/1.1 200 OK", 200}, {"HTTP/1.1 404", 404}, {"HTTP/1.1 2000 X", -1},
                                {"HTTP/1.1 20 X", -1},    {"HTTP/1.1", -1},      {"HTTP/1.1 2x0", -1},
                                {"HTTP/1.0 599 X", 599},  {"HTTP/1.1 099 X", -1}, {"HTTP/1.1 600 X", -1},
                                {"HTTP/1.1 200OK", -1},   {"HTTP/9.9 200 OK", -1}, {"ICY 200 OK", -1},
                                {"garbage 200 OK", -1},   {"HTTP/1.1  200 OK", -1}};
  for (const Case& c : kCases) EXPECT_EQ(c.want, ParseStatusCode(c.line, static_cast<i32>(strlen(c.line)))) << c.line;
}

TEST(HttpHeaders, ChunkSizes) {
  struct Case { const char* line; bool ok; i64 size; };
  // The size is hexadecimal: 1a is 1 * 16 + 10 = 26. Blanks may stand before the extension's
  // semicolon, but other text may not. The limit goes by value, not by digit count, so a long run
  // of leading zeros passes while 80000000, which is 2^31, is refused.
  static const Case kCases[] = {{"1a", true, 26},         {"1A;name=value", true, 26}, {"1a \t;x", true, 26},
                                {"1a x", false, 0},       {"", false, 0},              {";x", false, 0},
                                {"80000000", false, 0},   {"7ffffffd", true, 0x7ffffffd},
                                {"00000000000000000000000000000001a", true, 26},
                                {"fffffffffffffffffffffffff", false, 0}};
  for (const Case& c : kCases) {
    i64 size = -1;
    EXPECT_EQ(c.ok, ParseChunkSize(c.line, static_cast<i32>(strlen(c.line)), &size)) << c.line;
    // The size in a refused row is only a filler and is not checked.
    if (c.ok) {
      EXPECT_EQ(c.size, size) << c.line;
    }
  }
}

TEST(HttpHeaders, LengthsConnectionAndSts) {
  struct LenCase { const char* block; i64 length; bool bad; bool conflict; };
  // bad means that the body cannot be framed, so the answer has to fail. conflict means that
  // chunked is contradicted by a length, or by a coding that follows it. With only conflict set
  // the answer is still readable, but its connection must not be reused. Repeated lengths are
  // accepted when they agree, as with 10 and 10.
  static const LenCase kLengths[] = {
      {"Content-Length: 10", 10, false, false},
      {"Content-Length: 10 ", 10, false, false},
      {"Content-Length: 1 0", -1, true, false},
      {"Content-Length: 10\r\nContent-Length: 11", -1, true, false},
      {"Content-Length: 10\r\nContent-Length: 10", 10, false, false},
      {"Content-Length: 99999999999999999999", -1, true, false},
      {"Content-Length: -1", -1, true, false},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5", 5, false, true},
      // Only one final chunked is a transfer coding the client can undo, however the list is spread.
      {"Transfer-Encoding: gzip, chunked", -1, true, false},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip", -1, true, true},
      {"Transfer-Encoding: chunked, chunked", -1, true, true},
      {"Transfer-Encoding: foo", -1, true, false},
      {"Transfer-Encoding: xchunked", -1, true, false},
      {"Transfer-Encoding: , CHUNKED ,", -1, false, false},
  };
  for (const LenCase& c : kLengths) {
    NHttpResponse r;
    HttpResponseInit(&r);
    u8 bad = 0, conflict = 0;
    ParseResponseHeaders(c.block, static_cast<i32>(strlen(c.block)), &r, &bad, &conflict);
    EXPECT_EQ(c.length, r.contentLength) << c.block;
    EXPECT_EQ(c.bad, bad != 0) << c.block;
    EXPECT_EQ(c.conflict, conflict != 0) << c.block;
    HttpResponseDestroy(&r);
  }
  struct ConnCase { const char* version; const char* block; bool close; };
  // HTTP/1.1 stays open unless told to close, while HTTP/1.0 closes unless keep-alive is somewhere
  // in the token list. Tokens match in any case, and "closed" counts as close too.
  static const ConnCase kConn[] = {{"1.1", "Connection: CLOSE", true},     {"1.1", "Connection: closed", true},
                                   {"1.1", "Connection: Upgrade, Keep-Alive", false},
                                   {"1.0", "Server: x", true},             {"1.0", "Connection: te, KEEP-ALIVE", false},
                                   {"1.1", "Server: x", false}};
  for (const ConnCase& c : kConn) {
    NHttpResponse r;
    HttpResponseInit(&r);
    ParseResponseHeaders(c.block, static_cast<i32>(strlen(c.block)), &r, nullptr, nullptr);
    // The header block carries no status line, so the version that ShouldCloseConnection depends
    // on is set by hand. The null pointers above show that both flags are optional.
    StringAssignCStr(&r.httpVersion, c.version);
    EXPECT_EQ(c.close, ShouldCloseConnection(&r)) << c.block;
    HttpResponseDestroy(&r);
  }
  struct StsCase { const char* value; i64 maxAge; bool sub; };
  // One malformed directive voids the whole value: a repeated max-age or a value on
  // includeSubDomains gives -1 even though a valid max-age=10 stands beside it. A number too large
  // for i64 saturates instead, since it still means a very long time.
  static const StsCase kSts[] = {{"max-age=31536000; includeSubDomains", 31536000, true},
                                 {"max-age=\"60\"", 60, false},
                                 {"includeSubDomains", -1, false},
                                 {"max-age=abc", -1, false},
                                 {"max-age=10; max-age=20", -1, false},
                                 {"max-age=10; includeSubDomains=1", -1, false},
                                 {"max-age", -1, false},
                                 {"  MAX-AGE = 0 ; preload", 0, false},
                                 {"max-age=99999999999999999999999", INT64_MAX, false}};
  for (const StsCase& c : kSts) {
    // Both outputs start at 7, a value no row expects, so a parser that left them unwritten on a
    // refusal would be caught.
    i64 age = 7;
    u8 sub = 7;
    ParseStsValue(c.value, static_cast<i32>(strlen(c.value)), &age, &sub);
    EXPECT_EQ(c.maxAge, age) << c.value;
    EXPECT_EQ(c.sub, sub != 0) << c.value;
  }
}

TEST(HttpReader, FramingsAndInterimResponses) {
  // The 100 answer is interim: its head is skipped and the status and body come from the 200 after
  // it.
  Outcome a = Read("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(200, a.status);
  EXPECT_EQ("hello", a.body);
  EXPECT_FALSE(a.close);
  // Chunk 1a brings the 26 letters and chunk 3 the digits, 29 bytes together. The trailer has to
  // be read up to its blank line, or it would be left on the connection as the start of the next
  // answer.
  Outcome b = Read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a;ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n"
                   "3\r\n123\r\n0\r\nTrailer: x\r\n\r\n");
  EXPECT_TRUE(b.ok);
  EXPECT_EQ("abcdefghijklmnopqrstuvwxyz123", b.body);
  EXPECT_FALSE(b.close);
  // With neither a length nor chunked framing, the end of the connection is what completes the
  // body.
  Outcome c = Read("HTTP/1.0 200 OK\r\n\r\nto the end");
  EXPECT_TRUE(c.ok);
  EXPECT_EQ("to the end", c.body);
  // The bytes after a 101 head belong to the new protocol, so they are not taken as a body.
  Outcome d = Read("HTTP/1.1 101 Switching\r\nUpgrade: x\r\n\r\nrest");
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(101, d.status);
  EXPECT_EQ("", d.body);
  EXPECT_TRUE(d.close) << "a switched protocol never carries another request";
  Options head;
  // An answer to HEAD announces a length but sends no body. Waiting for the 1000 bytes would fail
  // here, as the source ends after the head; the announced length is still reported.
  head.method = "HEAD";
  Outcome e = Read("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", head);
  EXPECT_TRUE(e.ok);
  EXPECT_EQ("", e.body);
  EXPECT_EQ(1000, e.contentLength);
}

TEST(HttpReader, UntrustworthyFramingClosesTheConnection) {
  // The length says 3 but the chunk holds 5. The whole chunk is returned, and the connection is
  // given up because another party might have framed the answer by the length.
  Outcome both = Read("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n");
  EXPECT_TRUE(both.ok);
  EXPECT_EQ("abcde", both.body) << "chunked framing wins over the length";
  EXPECT_TRUE(both.close);
  // Surplus bytes are seen when they arrive with the body: read in one piece.
  Outcome surplus = ReadWith("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", {}, Options());
  EXPECT_TRUE(surplus.ok);
  EXPECT_EQ("ok", surplus.body);
  EXPECT_TRUE(surplus.close) << "bytes after the body";
  // The final chunk is complete, yet the start of another answer follows it. On a reused
  // connection, the next request would take those bytes for its own answer.
  Outcome chunkSurplus =
      ReadWith("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nHTTP/1.1 200", {}, Options());
  EXPECT_TRUE(chunkSurplus.close);
}

// Every way an answer can fail, with the number the client reports for it: 52 for a connection that ends
// before any byte, 28 for silence, 18 for a body the connection's end cut short (kept as far as it came),
// 56 for everything else the peer gets wrong or a limit refuses.
TEST(HttpReader, EveryFailureHasItsNumber) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  std::string headers;
  // Together these lines come to 108,890 bytes, each of them short, so the refusal cannot come
  // from the length of a single line.
  for (int i = 0; i < 10000; ++i) headers += "X-H: " + std::to_string(i) + "\r\n";
  // What the source returns once its bytes are used up; 0 is the orderly end. Inside a body, a
  // reset and a cut-off both count as a partial transfer (18), an alert as a peer error (56) and
  // silence as a timeout (28).
  const i32 kReset = -5, kCutOff = -54, kAlert = -51, kSilence = -2;
  struct Case {
    const char* what;
    std::string bytes;
    i32 end;
    i64 maxBody;
    i32 error;
    const char* body;  // the body kept when the transfer was cut; null when nothing is cut
  };
  // Many refusal rows supply a full body or end in silence, so that the number proves the cause.
  // If the 10,000 headers were accepted, the reader would wait for a body and report 28 instead of
  // 56; if one of the two Content-Lengths were believed, the ten bytes would satisfy the first. In
  // "abXY0" the two data bytes are followed by XY where CRLF is due.
  const Case kCases[] = {
      {"closes at once", "", 0, 0, 52, nullptr},
      {"resets at once", "", kReset, 0, 52, nullptr},
      {"silence before the head", "", kSilence, 0, 28, nullptr},
      {"closes inside the status line", "HTTP/1.1 2", 0, 0, 56, nullptr},
      {"no status line", "hello\r\n\r\n", 0, 0, 56, nullptr},
      {"a status of 2000", "HTTP/1.1 2000 OK\r\n\r\n", 0, 0, 56, nullptr},
      {"a status out of range", "HTTP/1.1 099 OK\r\nContent-Length: 2\r\n\r\nok", 0, 0, 56, nullptr},
      {"a status line of another protocol", "XYZ 200 OK\r\nContent-Length: 2\r\n\r\nok", 0, 0, 56, nullptr},
      {"a bare CR that hides the length", "HTTP/1.1 200 OK\rContent-Length: 2\r\n\r\nok", 0, 0, 56, nullptr},
      {"a transfer coding left undone", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", 0, 0,
       56, nullptr},
      {"chunked not last", ok + "Transfer-Encoding: chunked, gzip\r\n\r\n2\r\nok\r\n0\r\n\r\n", 0, 0, 56, nullptr},
      {"a head with bare line feeds, then silence", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", kSilence, 0, 56,
       nullptr},
      {"10,000 headers", ok + headers + "\r\n", kSilence, 0, 56, nullptr},
      {"a 10 MB header line", ok + "X-Long: " + std::string(10 << 20, 'a') + "\r\n\r\n", 0, 0, 56, nullptr},
      {"an absurd Content-Length", ok + "Content-Length: 99999999999999999999\r\n\r\nx", 0, 0, 56, nullptr},
      {"a length no buffer holds", ok + "Content-Length: 5000000000\r\n\r\nabc", 0, 0, 56, nullptr},
      {"two Content-Lengths", ok + "Content-Length: 10\r\nContent-Length: 11\r\n\r\n0123456789", 0, 0, 56,
       nullptr},
      {"a malformed Content-Length", ok + "Content-Length: 1 0\r\n\r\n0123456789", 0, 0, 56, nullptr},
      {"a chunk size that overflows", chunked + "fffffffffffffffff\r\n", 0, 0, 56, nullptr},
      {"a negative chunk size", chunked + "-5\r\nabcde\r\n0\r\n\r\n", 0, 0, 56, nullptr},
      {"chunk data without its line end", chunked + "2\r\nabXY0\r\n\r\n", 0, 0, 56, nullptr},
      {"a body past the maximum", ok + "Content-Length: 5\r\n\r\nhello", 0, 4, 56, nullptr},
      {"a chunked body past the maximum", chunked + "5\r\nhello\r\n0\r\n\r\n", 0, 4, 56, nullptr},
      {"a body to the end past the maximum", ok + "\r\nhello", 0, 4, 56, nullptr},
      {"a length cut by the end", ok + "Content-Length: 10\r\n\r\nhello", 0, 0, 18, "hello"},
      {"a length cut by a reset", ok + "Content-Length: 10\r\n\r\nhello", kReset, 0, 18, "hello"},
      {"a chunked body cut by a reset", chunked + "a\r\nhello", kReset, 0, 18, "hello"},
      {"a body to the end cut by a reset", ok + "\r\npartial", kReset, 0, 18, "partial"},
      {"a body to the end without close_notify", ok + "\r\npartial", kCutOff, 0, 18, "partial"},
      {"a TLS alert inside the body", ok + "\r\npartial", kAlert, 0, 56, nullptr},
      {"silence inside the body", ok + "Content-Length: 9\r\n\r\nabc", kSilence, 0, 28, nullptr},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    Options o;
    o.endResult = k.end;
    o.maxBody = k.maxBody;
    Outcome r = Read(k.bytes, o);
    EXPECT_FALSE(r.ok);
    // No failed answer leaves a reusable connection, as its remaining bytes could be anywhere in
    // the stream. truncated is set in just the rows that report 18.
    EXPECT_TRUE(r.close);
    EXPECT_EQ(k.error, r.error);
    EXPECT_EQ(k.body != nullptr, r.truncated);
    if (k.body) {
      EXPECT_EQ(k.body, r.body);
    }
  }
  Outcome whole = Read(ok + "\r\nto the end");
  EXPECT_TRUE(whole.ok) << "only the orderly end completes a body without a length";
  EXPECT_EQ("to the end", whole.body);
}

TEST(HttpReader, TheCallsDeadlineCutsEveryWait) {
  Options late;
  late.deadlinePassed = true;
  // The complete answer is ready in memory, so it is the deadline alone that stops the call.
  Outcome o = Read("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", late);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(28, o.error);
  EXPECT_EQ(0, o.reads) << "no read may start once the time is up (a wait of 0 would mean no limit)";
}

TEST(HttpReader, BodiesAreHandedOnAsTheyArrive) {
  // A 1 MiB chunk and a 2 GB length that both end after a few bytes: the callback has the bytes, and
  // nothing of the announced size was allocated up front.
  struct Sink {
    std::string got;
    // Static, to fit the plain function pointer in NHttpClient; the Sink itself travels through
    // the user pointer.
    static bool Take(const u8* b, i32 n, void* u) {
      static_cast<Sink*>(u)->got.append(reinterpret_cast<const char*>(b), n);
      return true;
    }
  };
  Sink sink;
  Options cb;
  cb.onData = Sink::Take;
  cb.user = &sink;
  // The chunk announces 0x100000 = 1048576 bytes and 7 arrive. ReadWith is used because Read would
  // run every split into the same sink and append "partial" five times.
  Outcome chunk = ReadWith("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\npartial", {5}, cb);
  EXPECT_FALSE(chunk.ok);
  EXPECT_EQ("partial", sink.got);
  // 2000000000 still fits in an i32, so unlike 5000000000 in the failure table it is not refused
  // at the head. The transfer starts and is then cut, with the ten bytes kept.
  Outcome big = Read("HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\n0123456789");
  EXPECT_FALSE(big.ok);
  EXPECT_TRUE(big.truncated);
  EXPECT_EQ("0123456789", big.body);
}

TEST(HttpReader, RedirectBodiesStayInTheResponseAndLongLocationsAreMarked) {
  struct Counter {
    int calls = 0;
    static bool Take(const u8*, i32, void* u) {
      ++static_cast<Counter*>(u)->calls;
      return true;
    }
  };
  Counter counter;
  Options cb;
  cb.onData = Counter::Take;
  cb.user = &counter;
  // Read runs all five splits against one counter, so zero calls means that none of them passed
  // the redirect's body to the callback.
  Outcome r = Read("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 4\r\n\r\nmove", cb);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ("move", r.body);
  EXPECT_EQ(0, counter.calls);
  // With the leading slash the target has 3001 characters and is marked as cut, while the one of
  // 2001 below fits. The mark matters because following a shortened Location would request a
  // different URL.
  std::string loc(3000, 'a');
  Outcome cut = Read("HTTP/1.1 302 Found\r\nLocation: /" + loc + "\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(cut.locationCut);
  Outcome whole = Read("HTTP/1.1 302 Found\r\nLocation: /" + loc.substr(0, 2000) + "\r\nContent-Length: 0\r\n\r\n");
  EXPECT_FALSE(whole.locationCut);
}

TEST(HttpReader, OnlyTheStrictStsParseCounts) {
  // A malformed max-age must not read as 0 (which would delete a stored entry).
  EXPECT_EQ(-1, Read("HTTP/1.1 200 OK\r\nStrict-Transport-Security: max-age=1x\r\nContent-Length: 0\r\n\r\n").hstsMaxAge);
  // An empty max-age after an unknown directive is malformed as well. HstsStoreFromResponse
  // ignores -1, so a stored entry survives such an answer.
  EXPECT_EQ(-1, Read("HTTP/1.1 200 OK\r\nStrict-Transport-Security: foo; max-age=\r\nContent-Length: 0\r\n\r\n").hstsMaxAge);
  EXPECT_EQ(5, Read("HTTP/1.1 200 OK\r\nStrict-Transport-Security: max-age=5\r\nContent-Length: 0\r\n\r\n").hstsMaxAge);
}
