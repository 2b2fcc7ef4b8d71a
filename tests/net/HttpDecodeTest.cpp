// The content decoding chain, with zlib as the independent compressor.
// test-option: native-only link:zlib
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "net/NHttpClient.h"
#include "net/NHttpDecode.h"
#include "net/NHttpReader.h"
#include "net/NHttpSource.h"

namespace {

// Ties the client's release to the scope. No event loop is needed, as the bytes come from memory.
struct Client {
  NHttpClient c;
  Client() { HttpClientInit(&c, nullptr); }
  ~Client() { HttpClientDestroy(&c); }
};

// windowBits 31: gzip member; 15: zlib stream; -15: raw DEFLATE.
std::string Compress(const std::string& in, int windowBits) {
  // Zeroed so that zlib uses its own allocator.
  z_stream z = {};
  deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  // A single call is enough, because the output has room for the bound that deflateBound gave for
  // the whole input.
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Decoded {
  std::string body;
  std::string encoding;
};

Decoded DecodeBody(const std::string& body, const char* encoding, i64 maxBody) {
  // Runs the decoding step alone: the body and its label are put into the response by hand, as if
  // just received, and both are replaced in place if decoding succeeds.
  Client k;
  k.c.contentDecoding = 1;
  k.c.maxBody = maxBody;
  NHttpResponse r;
  HttpResponseInit(&r);
  r.body = BytesFromData(body.data(), static_cast<u32>(body.size()));
  StringAssignCStr(&r.contentEncoding, encoding);
  DecodeResponseBody(&k.c, &r);
  Decoded d{std::string(reinterpret_cast<const char*>(BytesData(&r.body)), BytesSize(&r.body)),
            StringData(&r.contentEncoding)};
  HttpResponseDestroy(&r);
  return d;
}

// A whole answer through the response reader with decoding on.
Decoded ReadDecoded(const std::string& codingLines, const std::string& body) {
  // Unlike DecodeBody this goes through the header parser, so it also covers how several lines are
  // joined into one list.
  Client k;
  k.c.contentDecoding = 1;
  // The length is that of the encoded body, as on the wire. The string has to outlive the reading,
  // since the source is set up over its bytes.
  std::string answer =
      "HTTP/1.1 200 OK\r\n" + codingLines + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  NHttpMemorySource src;
  HttpMemorySourceInit(&src, answer.data(), static_cast<i32>(answer.size()));
  NHttpResponse r;
  HttpResponseInit(&r);
  EXPECT_TRUE(ReadHttpResponse(&k.c, &src.base, &r, 1000, nullptr, "GET"));
  Decoded d{std::string(reinterpret_cast<const char*>(BytesData(&r.body)), BytesSize(&r.body)),
            StringData(&r.contentEncoding)};
  HttpResponseDestroy(&r);
  return d;
}

}  // namespace

// Content-Encoding on several lines is one list, in order: every coding is undone, or none.
TEST(HttpDecode, CodingsOverSeveralLinesAreOneList) {
  std::string text(3000, 'y');
  for (size_t i = 0; i < text.size(); i += 5) text[i] = static_cast<char>('a' + i % 26);
  // The inner coding is applied first and named first, so the decoder has to work through the list
  // from its end: gzip off, then deflate.
  std::string twice = Compress(Compress(text, 15), 31);
  Decoded both = ReadDecoded("Content-Encoding: deflate\r\nContent-Encoding: gzip\r\n", twice);
  EXPECT_EQ(text, both.body) << "deflate, then gzip on top: both undone";
  EXPECT_EQ("", both.encoding);
  // Encoded once but labelled twice. Undoing deflate works and leaves plain text, on which the
  // gzip step fails, so the body must come back as received.
  std::string once = Compress(text, 15);
  Decoded half = ReadDecoded("Content-Encoding: gzip\r\nContent-Encoding: deflate\r\n", once);
  EXPECT_EQ(once, half.body) << "the gzip step fails after the deflate step: nothing is passed off as decoded";
  EXPECT_EQ("gzip, deflate", half.encoding);
  std::string gz = Compress(text, 31);
  Decoded three = ReadDecoded("Content-Encoding: Identity \t\r\nContent-Encoding:   ,IDENTITY ,  \r\n"
                              "Content-Encoding: identity,   gzip   \r\n",
                              gz);
  EXPECT_EQ(text, three.body) << "case, blanks and empty items over three lines";
  EXPECT_EQ("", three.encoding);
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "Content-Encoding: identity\r\n";
  Decoded cut = ReadDecoded(lines + "Content-Encoding: gzip\r\n", gz);
  EXPECT_EQ(gz, cut.body) << "a list longer than is kept cannot say how the body was encoded";
  // 4 characters and 12 times 16 more make a label of 196. The last coding is unknown, so not even
  // the gzip at the front is undone.
  std::string longList = "gzip";
  for (int i = 0; i < 12; ++i) longList += ", unknown-coding";
  Decoded unknown = ReadDecoded("Content-Encoding: " + longList + "\r\n", gz);
  EXPECT_EQ(gz, unknown.body);
  EXPECT_EQ(longList, unknown.encoding) << "the label of a body left as received is the whole list";
}

TEST(HttpDecode, ChainOfCodings) {
  std::string text(5000, 'x');
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  std::string gz = Compress(text, 31);
  Decoded a = DecodeBody(gz, "gzip", 0);
  EXPECT_EQ(text, a.body);
  EXPECT_EQ("", a.encoding);
  // Names match in any case with blanks around them, and "identity" changes nothing.
  Decoded b = DecodeBody(gz, "GZip , identity", 0);
  EXPECT_EQ(text, b.body);
  EXPECT_EQ(text, DecodeBody(Compress(text, -15), "deflate", 0).body) << "raw DEFLATE without the wrapper";
  EXPECT_EQ(text, DecodeBody(Compress(text, 15), "deflate", 0).body);
  EXPECT_EQ(text, DecodeBody(Compress(Compress(text, 15), 31), "deflate, gzip", 0).body);
  Decoded c = DecodeBody(gz, "compress", 0);
  EXPECT_EQ(gz, c.body);
  EXPECT_EQ("compress", c.encoding);
  std::string corrupt = gz;
  // Flips bits in the middle, past the gzip header, so the fault shows only once decoding is under
  // way. Body and label must still come back unchanged.
  corrupt[corrupt.size() / 2] ^= 0x55;
  Decoded d = DecodeBody(corrupt, "gzip", 0);
  EXPECT_EQ(corrupt, d.body);
  EXPECT_EQ("gzip", d.encoding);
  // The body is small enough as received, but its text has 5000 bytes and the maximum is 1000: the
  // limit applies to the output.
  Decoded e = DecodeBody(gz, "gzip", 1000);
  EXPECT_EQ(gz, e.body) << "inflates past the maximum body: stays compressed";
  // An unknown coding before a known one: the body is kept as received, matching its label.
  Decoded f = DecodeBody(gz, "compress, gzip", 0);
  EXPECT_EQ(gz, f.body);
  EXPECT_EQ("compress, gzip", f.encoding);
}

TEST(HttpDecode, NoMaximumBodyStillCapsTheOutput) {
  // 300 MiB of zeros in about 300 KiB: without a maximum body the decoders stop at the fixed cap.
  std::string zeros(1 << 20, '\0');
  z_stream z = {};
  deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(1 << 20, '\0');
  size_t used = 0;
  for (int i = 0; i < 300; ++i) {
    z.next_in = reinterpret_cast<Bytef*>(&zeros[0]);
    z.avail_in = static_cast<uInt>(zeros.size());
    do {
      // Keeps at least 64 KiB free for each call. Growing may move the string, so next_out is
      // worked out anew from `used` on each pass.
      if (out.size() - used < 65536) out.resize(out.size() * 2);
      z.next_out = reinterpret_cast<Bytef*>(&out[used]);
      z.avail_out = static_cast<uInt>(out.size() - used);
      // The same zeros are fed in 300 times as one stream, and only the last round, 299, finishes
      // it. That round goes on while the output is full, since the trailer may still be waiting.
      deflate(&z, i == 299 ? Z_FINISH : Z_NO_FLUSH);
      used = z.total_out;
    } while (z.avail_in > 0 || (i == 299 && z.avail_out == 0));
  }
  deflateEnd(&z);
  out.resize(used);
  NByteArray body = BytesFromData(out.data(), static_cast<u32>(out.size()));
  // Starts as true, so that the false expected below must come from the call.
  bool decoded = true;
  NByteArray result = DecodeContentEncoding("gzip", &body, 0, &decoded);
  EXPECT_FALSE(decoded);
  EXPECT_EQ(out.size(), BytesSize(&result));
  // The result is released apart from the input, even though it holds the body as it was received.
  BytesRelease(&result);
  BytesRelease(&body);
}
