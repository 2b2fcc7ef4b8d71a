#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "NClasses/NHashContext.h"
#include "NClasses/NMd5.h"
#include "TestBytes.h"

namespace {

const u8 kMd5Initial[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                            0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

// The test suite of RFC 1321, appendix A.5.
struct Md5Case {
  const char* msg;
  const char* md;
};
const Md5Case kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

std::string Md5Through(NHashContext* ctx, const char* msg) {
  size_t n = strlen(msg);
  // Byte at a time for the first few, then the rest at once: both the buffer and the direct path.
  size_t head = n < 5 ? n : 5;
  for (size_t i = 0; i < head; ++i) HashUpdate(ctx, msg + i, 1);
  HashUpdate(ctx, msg + head, static_cast<i32>(n - head));
  HashFinish(ctx);
  return ToHex(reinterpret_cast<const uint8_t*>(ctx->state), 16);
}

TEST(Md5Test, Rfc1321SuiteThroughContext) {
  for (const Md5Case& c : kRfc1321) {
    NHashContext ctx = {};
    memcpy(ctx.state, kMd5Initial, 16);
    ctx.outputWords = 4;
    ctx.blockFunction = Md5Block;
    ctx.lengthWriter = HashWriteLengthLE;
    EXPECT_EQ(c.md, Md5Through(&ctx, c.msg)) << c.msg;
  }
}

// A context set up from the SHA-256 defaults and switched to MD5 keeps the big-endian length writer;
// MD5 needs the little-endian bit count, so the context must still give the right digest.
TEST(Md5Test, ContextFromShaDefaultsStillCountsLittleEndian) {
  for (const Md5Case& c : kRfc1321) {
    NHashContext ctx;
    Sha256Init(&ctx);
    memcpy(ctx.state, kMd5Initial, 16);
    ctx.outputWords = 4;
    ctx.blockFunction = Md5Block;
    EXPECT_EQ(c.md, Md5Through(&ctx, c.msg)) << c.msg;
  }
}

TEST(Md5Test, BlockFormsAgreeAndIgnoreNull) {
  u8 blocks[192];
  for (int i = 0; i < 192; ++i) blocks[i] = static_cast<u8>(i * 7);
  u32 many[4], single[4];
  memcpy(many, kMd5Initial, 16);
  memcpy(single, kMd5Initial, 16);
  Md5Blocks(blocks, 3, many);
  for (int i = 0; i < 3; ++i) Md5Block(blocks + 64 * i, single);
  EXPECT_EQ(0, memcmp(many, single, 16));
  Md5Block(nullptr, single);
  Md5Blocks(blocks, 0, single);
  Md5Block(blocks, nullptr);
  EXPECT_EQ(0, memcmp(many, single, 16));
}

}  // namespace
