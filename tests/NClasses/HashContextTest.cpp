#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "NClasses/NHashContext.h"
#include "NClasses/NMd5.h"
#include "NClasses/NSha256.h"
#include "TestBytes.h"

namespace {

std::string Sha256Hex(const void* p, int n) {
  uint8_t out[32];
  Sha256Digest(p, n, out);
  return ToHex(out, 32);
}

std::string StateHex(const NHashContext& ctx, size_t bytes) {
  return ToHex(reinterpret_cast<const uint8_t*>(ctx.state), bytes);
}

TEST(HashContextTest, OneAndTwoFinalBlocks) {
  // 55 bytes leave room for the length in the padding block; 56 bytes need a second block.
  std::vector<uint8_t> data = PseudoRandomBytes(64, 3);
  for (int n : {55, 56, 63, 64}) {
    NHashContext ctx;
    Sha256Init(&ctx);
    HashUpdate(&ctx, data.data(), n);
    HashFinish(&ctx);
    EXPECT_EQ(Sha256Hex(data.data(), n), StateHex(ctx, 32)) << n;
  }
  // FIPS 180-4 example: the 56-byte two-block message.
  const char* msg = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  NHashContext ctx;
  Sha256Init(&ctx);
  HashUpdate(&ctx, msg, 56);
  HashFinish(&ctx);
  EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", StateHex(ctx, 32));
}

TEST(HashContextTest, PiecesGiveTheWholeDigest) {
  std::vector<uint8_t> data = PseudoRandomBytes(1000, 11);
  NHashContext ctx;
  Sha256Init(&ctx);
  int pos = 0;
  for (int piece : {1, 63, 64, 872}) {
    HashUpdate(&ctx, data.data() + pos, piece);
    pos += piece;
  }
  ASSERT_EQ(1000, pos);
  // Zero, negative and null inputs change nothing.
  HashUpdate(&ctx, data.data(), 0);
  HashUpdate(&ctx, data.data(), -5);
  HashUpdate(&ctx, nullptr, 10);
  HashUpdate(nullptr, data.data(), 10);
  EXPECT_EQ(1000u, ctx.byteCount);
  HashFinish(&ctx);
  EXPECT_EQ(Sha256Hex(data.data(), 1000), StateHex(ctx, 32));
}

TEST(HashContextTest, FinishedContextIgnoresUpdatesAndCopiesRunOn) {
  NHashContext ctx;
  Sha256Init(&ctx);
  HashUpdate(&ctx, "ab", 2);
  NHashContext copy = ctx;
  HashUpdate(&ctx, "c", 1);
  HashFinish(&ctx);
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(abc, StateHex(ctx, 32));
  HashUpdate(&ctx, "more", 4);
  HashFinish(&ctx);
  EXPECT_EQ(abc, StateHex(ctx, 32));

  // Finishing the first context left the copy running.
  HashUpdate(&copy, "c", 1);
  HashFinish(&copy);
  EXPECT_EQ(abc, StateHex(copy, 32));

  HashWipe(&copy);
  EXPECT_EQ(std::string(64, '0'), StateHex(copy, 32));
  EXPECT_EQ(0u, copy.byteCount);
  HashUpdate(&copy, "abc", 3);
  HashFinish(&copy);
  EXPECT_EQ(std::string(64, '0'), StateHex(copy, 32));
  EXPECT_EQ(1, copy.finished);
}

// A block function the context does not know is called once per block, whole blocks straight from
// the caller's memory and the partial one from the buffer.
std::vector<const uint8_t*> g_blocks;
void RecordBlock(const u8* block, u32* state) {
  g_blocks.push_back(block);
  state[0] += 1;
}

TEST(HashContextTest, UnknownBlockFunctionRunsPerBlock) {
  std::vector<uint8_t> data(200, 1);
  NHashContext ctx;
  Sha256Init(&ctx);
  memset(ctx.state, 0, sizeof(ctx.state));
  ctx.blockFunction = RecordBlock;
  ctx.lengthWriter = nullptr;
  g_blocks.clear();
  HashUpdate(&ctx, data.data(), 10);
  HashUpdate(&ctx, data.data() + 10, 190);  // completes one buffered block, then two whole ones
  ASSERT_EQ(3u, g_blocks.size());
  EXPECT_EQ(ctx.buffer, g_blocks[0]);
  EXPECT_EQ(data.data() + 64, g_blocks[1]);
  EXPECT_EQ(data.data() + 128, g_blocks[2]);
  EXPECT_EQ(8u, ctx.fill);
  HashFinish(&ctx);
  EXPECT_EQ(4u, ctx.state[0]);
}

}  // namespace
