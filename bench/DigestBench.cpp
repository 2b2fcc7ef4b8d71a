// bench-option: link:crypto
// bench-option: link:deflate
// bench-option: link:isal
// Digests and checksums against the fastest library in Debian for each: OpenSSL's libcrypto for the
// digests, libdeflate for Adler-32, ISA-L for CRC-32 and CRC-32C. Each runs on a 16 KiB buffer (one
// record, in the first-level cache) and a 16 MiB one (streaming from memory), random bytes. Every row
// runs at each processor level (BenchCpuLevels.h), its name ending in the level. ISA-L picks its kernel
// from the processor itself, so at the AVX2 level its rows call the kernels it picks on a processor
// without AVX-512 (eight 128-bit carry-less folds for CRC-32, three CRC32-instruction lanes for
// CRC-32C); libdeflate 1.14 and OpenSSL 3.0 have no AVX-512 code for these.
#include <isa-l/crc.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "BenchCpuLevels.h"
#include "BenchRng.h"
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
int g_failures;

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

void Sha512Bytes(const u8* p, i32 n, u8 out[64]) {
  u64 w[8];
  Sha512Digest(p, n, w);
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 8; ++b) out[8 * i + b] = static_cast<u8>(w[i] >> (56 - 8 * b));
}

void Peer(const EVP_MD* md, const u8* p, size_t n, u8* out) {
  unsigned len = 0;
  EVP_Digest(p, n, out, &len, md, nullptr);
}

void Check(const char* name, const void* a, const void* b, size_t n) {
  if (memcmp(a, b, n) != 0) {
    fprintf(stderr, "%s: result differs from the peer\n", name);
    ++g_failures;
  }
}

}  // namespace

// ISA-L's own kernels for processors without AVX-512, exported beside its dispatching entries.
extern "C" uint32_t crc32_gzip_refl_by8_02(uint32_t, const unsigned char*, uint64_t);
extern "C" unsigned int crc32_iscsi_01(unsigned char*, int, unsigned int);

namespace {

// ISA-L as it runs at a level: the dispatching entries at the best one, the kernels without AVX-512 at
// the others.
struct NIsal {
  uint32_t (*crc32)(uint32_t, const unsigned char*, uint64_t);
  unsigned int (*crc32c)(unsigned char*, int, unsigned int);
};

NIsal IsalAt(const BenchCpuLevel& level) {
  if (level.mask == 0xFFFFFFFFu) return {crc32_gzip_refl, crc32_iscsi};
  return {crc32_gzip_refl_by8_02, crc32_iscsi_01};
}

// ISA-L's CRC-32C leaves the inversions to the caller.
u32 IsalCrc32c(const NIsal& isal, const u8* p, size_t n, u32 previous) {
  return ~isal.crc32c(const_cast<u8*>(p), static_cast<int>(n), ~previous);
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  const size_t big = o.smoke ? 64 * 1024 + 13 : 16u << 20;
  std::vector<u8> buf(big);
  BenchRng rng{88172645463325252ull};
  for (size_t i = 0; i < big; ++i) buf[i] = static_cast<u8>(rng.Next64());
  const u8* p = buf.data();
  printf("SHA extensions %s, PCLMULQDQ %s, AVX2 %s\n", CpuHasShaExtensions() ? "yes" : "no",
         HasCpuFeature(kCpuPclmul) ? "yes" : "no", HasCpuFeature(kCpuAvx2) ? "yes" : "no");

  struct Size {
    const char* name;
    size_t n;
  };
  const Size sizes[] = {{"16 KiB", static_cast<size_t>(o.smoke ? 16 * 1024 + 5 : 16 * 1024)}, {"16 MiB", big}};
  char row[96];

  PrintHeader("checksums", "MB/s");
  BenchForEachCpuLevel([&](const BenchCpuLevel& level) {
    const NIsal isal = IsalAt(level);
    for (const Size& s : sizes) {
      const i32 len = static_cast<i32>(s.n);
      u32 ours = Adler32Update(p, len, 1), peer = libdeflate_adler32(1, p, s.n);
      Check("Adler-32", &ours, &peer, 4);
      snprintf(row, sizeof(row), "Adler-32 %s (peer: libdeflate) [%s]", s.name, level.name);
      if (BenchWanted(o, row))
        PrintRow(row, BenchCompare(o, s.n, [&] { g_sink = Adler32Update(p, len, 1); },
                                   [&] { g_sink = libdeflate_adler32(1, p, s.n); }));

      ours = Crc32Update(p, len, 0);
      peer = isal.crc32(0, p, s.n);
      Check("CRC-32", &ours, &peer, 4);
      snprintf(row, sizeof(row), "CRC-32 %s (peer: ISA-L) [%s]", s.name, level.name);
      if (BenchWanted(o, row))
        PrintRow(row, BenchCompare(o, s.n, [&] { g_sink = Crc32Update(p, len, 0); },
                                   [&] { g_sink = isal.crc32(0, p, s.n); }));
      u32 viaLibdeflate = libdeflate_crc32(0, p, s.n);
      Check("CRC-32 (libdeflate)", &ours, &viaLibdeflate, 4);
      snprintf(row, sizeof(row), "CRC-32 %s (peer: libdeflate) [%s]", s.name, level.name);
      if (BenchWanted(o, row))
        PrintRow(row, BenchCompare(o, s.n, [&] { g_sink = Crc32Update(p, len, 0); },
                                   [&] { g_sink = libdeflate_crc32(0, p, s.n); }));

      ours = Crc32cUpdate(p, len, 0);
      peer = IsalCrc32c(isal, p, s.n, 0);
      Check("CRC-32C", &ours, &peer, 4);
      snprintf(row, sizeof(row), "CRC-32C %s (peer: ISA-L) [%s]", s.name, level.name);
      if (BenchWanted(o, row))
        PrintRow(row, BenchCompare(o, s.n, [&] { g_sink = Crc32cUpdate(p, len, 0); },
                                   [&] { g_sink = IsalCrc32c(isal, p, s.n, 0); }));
    }
  });

  PrintHeader("digests (peer: OpenSSL)", "MB/s");
  struct Digest {
    const char* name;
    void (*ours)(const u8*, i32, u8*);
    const EVP_MD* (*peer)();
    size_t size;
    u32 mask;  // features left on while ours runs
  };
  const Digest digests[] = {
      {"SHA-512", Sha512Bytes, EVP_sha512, 64, 0xFFFFFFFFu},
      {"SHA-256", [](const u8* q, i32 m, u8* out) { Sha256Digest(q, m, out); }, EVP_sha256, 32, 0xFFFFFFFFu},
      {"SHA-256 portable", [](const u8* q, i32 m, u8* out) { Sha256Digest(q, m, out); }, EVP_sha256, 32,
       ~(1u << kCpuSha)},
      {"SHA-1", [](const u8* q, i32 m, u8* out) { Sha1Digest(q, m, out); }, EVP_sha1, 20, 0xFFFFFFFFu},
      {"MD5", Md5, EVP_md5, 16, 0xFFFFFFFFu},
  };
  BenchForEachCpuLevel([&](const BenchCpuLevel& level) {
    for (const Digest& d : digests) {
      for (const Size& s : sizes) {
        const i32 len = static_cast<i32>(s.n);
        u8 a[64], b[64];
        SetCpuFeatureMask(level.mask & d.mask);
        d.ours(p, len, a);
        Peer(d.peer(), p, s.n, b);
        Check(d.name, a, b, d.size);
        snprintf(row, sizeof(row), "%s %s [%s]", d.name, s.name, level.name);
        if (BenchWanted(o, row))
          PrintRow(row, BenchCompare(o, s.n, [&] { d.ours(p, len, a); }, [&] { Peer(d.peer(), p, s.n, b); }));
        SetCpuFeatureMask(level.mask);
      }
    }
  });
  return g_failures ? 1 : 0;
}
