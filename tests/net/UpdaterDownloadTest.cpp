// The update client's download into a file: answers read by the HTTP response reader from memory, the
// file written through the download callbacks, and the call's outcome.
#include <gtest/gtest.h>

#include <string>

#include "TempTree.h"
#include "TestText.h"
#include "net/NHttpBuffer.h"
#include "net/NHttpClient.h"
#include "net/NHttpReader.h"
#include "net/NHttpSource.h"
#include "net/NUpdaterDownload.h"

namespace {

struct Download {
  i32 status = -1;
  std::string error;
  i64 total = -1;
  std::string validator;
  i64 lastProgress = -1;
};

void Progress(i64 soFar, i64, void* user) { static_cast<Download*>(user)->lastProgress = soFar; }

// One answer, whole, through the reader into `path`; endResult is what the source gives after it.
Download Fetch(const std::string& answer, const std::string& path, i64 resume, i64 limit, i32 endResult = 0) {
  Download d;
  NString validator = StringNull();
  NUpdaterDownloadJob job;
  EXPECT_TRUE(UpdaterDownloadJobInit(&job, path.c_str(), resume, limit, &validator, Progress, &d));
  NHttpClient c;
  HttpClientInit(&c, nullptr);
  c.onResponse = UpdaterOnResponse;
  c.onData = UpdaterOnData;
  c.callbackUser = &job;
  NHttpMemorySource src;
  HttpMemorySourceInit(&src, answer.data(), static_cast<i32>(answer.size()));
  src.endResult = endResult;
  NHttpResponse r;
  HttpResponseInit(&r);
  bool close = false;
  bool ok = ReadHttpResponse(&c, &src.base, &r, 1000, &close, "GET");
  bool truncated = r.truncated;
  HttpResponseDestroy(&r);
  HttpClientDestroy(&c);
  UpdaterDownloadJobFinish(&job);
  UpdaterDownloadSettle(&job, ok, truncated);
  d.status = job.status;
  d.error = job.error ? job.error : "";
  d.total = job.totalSize;
  d.validator = Take(validator);
  return d;
}

std::string Answer(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST(UpdaterDownload, ResumeRewriteAndRefusals) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  std::string path = tree.Path("f.bin");
  std::string first(1000, 'a');
  ASSERT_TRUE(tree.WriteFile("f.bin", first + "zzz"));

  Download d = Fetch(Answer("HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\nContent-Range: bytes 1000-1999/2000\r\n",
                          std::string(1000, 'b')),
                   path, 1000, 0);
  EXPECT_EQ(206, d.status);
  EXPECT_EQ("", d.error);
  EXPECT_EQ(2000, d.total);
  EXPECT_EQ("\"v1\"", d.validator);
  EXPECT_EQ(2000, d.lastProgress);
  std::string content;
  ASSERT_TRUE(tree.ReadFile("f.bin", &content));
  EXPECT_EQ(first + std::string(1000, 'b'), content) << "continued at the resume offset";

  d = Fetch(Answer("HTTP/1.1 200 OK\r\n", "whole"), path, 1000, 0);
  EXPECT_EQ(200, d.status);
  ASSERT_TRUE(tree.ReadFile("f.bin", &content));
  EXPECT_EQ("whole", content) << "a 200 answer rewrites the file from the start";

  struct Refusal {
    const char* head;
    i64 resume;
    i64 limit;
    const char* error;
  };
  const Refusal kRefusals[] = {
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 900-1999/2000\r\n", 1000, 0, "invalid Content-Range"},
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/5\r\n", 0, 0, "unexpected 206 response"},
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-1004/9000\r\n", 1000, 4000,
       "download exceeded max size"},
  };
  for (const Refusal& r : kRefusals) {
    ASSERT_TRUE(tree.WriteFile("f.bin", "keep"));
    d = Fetch(Answer(r.head, "12345"), path, r.resume, r.limit);
    EXPECT_EQ(-1, d.status) << r.head;
    EXPECT_EQ(r.error, d.error) << r.head;
    ASSERT_TRUE(tree.ReadFile("f.bin", &content));
    EXPECT_EQ("keep", content) << "nothing written: " << r.head;
  }

  // A stated length above the limit fails before anything is written.
  ASSERT_TRUE(tree.WriteFile("f.bin", "keep"));
  d = Fetch("HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\nxx", path, 0, 4000000);
  EXPECT_EQ(-1, d.status);
  EXPECT_EQ("download exceeded max size", d.error);
  ASSERT_TRUE(tree.ReadFile("f.bin", &content));
  EXPECT_EQ("keep", content);

  // Without a stated length the limit still holds as bytes arrive.
  d = Fetch("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(100, 'x'), path, 0, 50);
  EXPECT_EQ(-1, d.status);
  EXPECT_EQ("download exceeded max size", d.error);

  // Cut off after the head: what came stays in the file.
  d = Fetch("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", path, 0, 0);
  EXPECT_EQ(-1, d.status);
  EXPECT_EQ("truncated response", d.error);
  ASSERT_TRUE(tree.ReadFile("f.bin", &content));
  EXPECT_EQ("abc", content);

  d = Fetch(Answer("HTTP/1.1 404 Not Found\r\n", "nope"), path, 0, 0);
  EXPECT_EQ(404, d.status) << "any other status is returned as it is";
  EXPECT_EQ("", d.error);
}

TEST(UpdaterDownload, ContentRangeOfAResume) {
  struct Case {
    const char* value;
    i64 offset;
    bool ok;
    i64 total;
  };
  const Case kCases[] = {
      {"bytes 1000-1999/2000", 1000, true, 2000},
      {"  BYTES 1000-1999/ 2000 ", 1000, true, 2000},
      {"bytes 1000-1999/*", 1000, true, -1},
      {"bytes 1000-1999", 1000, false, -1},
      {"bytes 100-1999/2000", 1000, false, -1},
      {"bytes 1000-/2000", 1000, false, -1},
      {"bytes 1000-1999/20x0", 1000, false, -1},
      {"bytes 1000-1999/", 1000, false, -1},
      {"bytes 1000-1999/99999999999999999999", 1000, false, -1},
      {"", 1000, false, -1},
  };
  for (const Case& k : kCases) {
    i64 total = 7;
    EXPECT_EQ(k.ok, ParseResumeContentRange(k.value, k.offset, &total)) << k.value;
    if (k.ok) {
      EXPECT_EQ(k.total, total) << k.value;
    }
  }
}

TEST(HttpBuffer, GrowsByDoublingAndRefusesPast2To31) {
  NHttpBuffer b = {nullptr, 0, 0};
  EXPECT_TRUE(HttpBufferAppend(&b, "x", 0));
  EXPECT_EQ(nullptr, b.data);
  std::string piece(700, 'p');
  ASSERT_TRUE(HttpBufferAppend(&b, piece.data(), 700));
  EXPECT_EQ(1024, b.capacity);
  ASSERT_TRUE(HttpBufferAppend(&b, piece.data(), 700));
  EXPECT_EQ(2048, b.capacity);
  EXPECT_EQ(1400, b.size);
  EXPECT_EQ(std::string(1400, 'p'), std::string(reinterpret_cast<char*>(b.data), b.size));
  i32 realSize = b.size;
  b.size = 0x7FFFFFF0;  // as if nearly full: the size check comes before any allocation
  EXPECT_FALSE(HttpBufferAppend(&b, piece.data(), 16));
  EXPECT_EQ(0x7FFFFFF0, b.size);
  b.size = realSize;
  HttpBufferRelease(&b);
}
