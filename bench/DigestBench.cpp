// bench-option: link:crypto
// bench-option: link:zlib
// Digests and checksums against OpenSSL's libcrypto and zlib's crc32/adler32 on one buffer. CRC-32C has
// no peer in either library, so its row compares the CRC32-instruction path with the table path.
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "BenchTimer.h"
#include "NClasses/NAdler32.h"
#include "NClasses/NCpuFeatures.h"
#include "NClasses/NCrc32.h"
#include "NClasses/NCrc32c.h"
#include "NClasses/NHashContext.h"
#include "NClasses/NMd5.h"
#include "NClasses/NRuntime.h"
#include "NClasses/NSha1.h"
#include "NClasses/NSha256.h"
#include "NClasses/NSha512.h"

namespace {

volatile u32 g_sink;

void Md5(const u8* p, i32 n, u8 out[16]) {
  static const u8 kInitial[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                  0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  NHashContext ctx = {};
  memcpy(ctx.state, kInitial, 16);
  ctx.outputWords = 4;
  ctx.blockFunction = Md5Block;
  ctx.lengthWriter = HashWriteLengthLE;
  HashUpdate(&ctx, p, n);
  HashFinish(&ctx);
  memcpy(out, ctx.state, 16);
}

void WordsBigEndian(const u64* w, int count, u8* out) {
  for (int i = 0; i < count; ++i)
    for (int b = 0; b < 8; ++b) out[8 * i + b] = static_cast<u8>(w[i] >> (56 - 8 * b));
}

void Sha512Bytes(const u8* p, i32 n, u8 out[64]) {
  u64 w[8];
  Sha512Digest(p, n, w);
  WordsBigEndian(w, 8, out);
}

void Peer(const EVP_MD* md, const u8* p, size_t n, u8* out) {
  unsigned len = 0;
  EVP_Digest(p, n, out, &len, md, nullptr);
}

int g_failures;

void Check(const char* name, const u8* a, const u8* b, size_t n) {
  if (memcmp(a, b, n) != 0) {
    fprintf(stderr, "%s: result differs from the peer\n", name);
    ++g_failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  const size_t n = o.smoke ? 64 * 1024 + 13 : 16u << 20;
  std::vector<u8> buf(n);
  u64 x = 88172645463325252ull;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    buf[i] = static_cast<u8>(x);
  }
  const u8* p = buf.data();
  const i32 len = static_cast<i32>(n);
  printf("buffer %zu bytes; SHA extensions %s, PCLMULQDQ %s\n", n, CpuHasShaExtensions() ? "yes" : "no",
         HasCpuFeature(kCpuPclmul) ? "yes" : "no");
  PrintHeader("peer MB/s");

  u8 a[64], b[64];
  struct Digest {
    const char* name;
    void (*ours)(const u8*, i32, u8*);
    const EVP_MD* (*peer)();
    size_t size;
    u32 mask;  // features left on while ours runs
  };
  const Digest digests[] = {
      {"SHA-1", [](const u8* q, i32 m, u8* out) { Sha1Digest(q, m, out); }, EVP_sha1, 20, 0xFFFFFFFFu},
      {"SHA-1 portable", [](const u8* q, i32 m, u8* out) { Sha1Digest(q, m, out); }, EVP_sha1, 20,
       ~(1u << kCpuSha)},
      {"SHA-256", [](const u8* q, i32 m, u8* out) { Sha256Digest(q, m, out); }, EVP_sha256, 32, 0xFFFFFFFFu},
      {"SHA-256 portable", [](const u8* q, i32 m, u8* out) { Sha256Digest(q, m, out); }, EVP_sha256, 32,
       ~(1u << kCpuSha)},
      {"SHA-512", Sha512Bytes, EVP_sha512, 64, 0xFFFFFFFFu},
      {"MD5", Md5, EVP_md5, 16, 0xFFFFFFFFu},
  };
  for (const Digest& d : digests) {
    SetCpuFeatureMask(d.mask);
    d.ours(p, len, a);
    Peer(d.peer(), p, n, b);
    Check(d.name, a, b, d.size);
    double ours = MeasureMBps(o, static_cast<double>(n), [&] { d.ours(p, len, a); });
    double peer = MeasureMBps(o, static_cast<double>(n), [&] { Peer(d.peer(), p, n, b); });
    SetCpuFeatureMask(0xFFFFFFFFu);
    PrintRow(d.name, ours, peer);
  }

  u32 oursCrc = Crc32Update(p, len, 0);
  u32 zlibCrc = static_cast<u32>(crc32(0, p, static_cast<uInt>(n)));
  Check("CRC-32", reinterpret_cast<u8*>(&oursCrc), reinterpret_cast<u8*>(&zlibCrc), 4);
  PrintRow("CRC-32 (peer: zlib)", MeasureMBps(o, n, [&] { g_sink = Crc32Update(p, len, 0); }),
           MeasureMBps(o, n, [&] { g_sink = static_cast<u32>(crc32(0, p, static_cast<uInt>(n))); }));
  SetCpuFeatureMask(~(1u << kCpuPclmul));
  PrintRow("CRC-32 tables (peer: zlib)", MeasureMBps(o, n, [&] { g_sink = Crc32Update(p, len, 0); }),
           MeasureMBps(o, n, [&] { g_sink = static_cast<u32>(crc32(0, p, static_cast<uInt>(n))); }));
  SetCpuFeatureMask(0xFFFFFFFFu);

  u32 c1 = Crc32cUpdate(p, len, 0), c2 = Crc32cUpdatePortable(p, len, 0);
  Check("CRC-32C", reinterpret_cast<u8*>(&c1), reinterpret_cast<u8*>(&c2), 4);
  PrintRow("CRC-32C (peer: our tables)", MeasureMBps(o, n, [&] { g_sink = Crc32cUpdate(p, len, 0); }),
           MeasureMBps(o, n, [&] { g_sink = Crc32cUpdatePortable(p, len, 0); }));

  u32 oursAdler = Adler32Update(p, len, 1);
  u32 zlibAdler = static_cast<u32>(adler32(1, p, static_cast<uInt>(n)));
  Check("Adler-32", reinterpret_cast<u8*>(&oursAdler), reinterpret_cast<u8*>(&zlibAdler), 4);
  PrintRow("Adler-32 (peer: zlib)", MeasureMBps(o, n, [&] { g_sink = Adler32Update(p, len, 1); }),
           MeasureMBps(o, n, [&] { g_sink = static_cast<u32>(adler32(1, p, static_cast<uInt>(n))); }));
  return g_failures ? 1 : 0;
}
