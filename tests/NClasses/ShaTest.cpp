/*
 * Runs four SHA digests through one-shot calls and through contexts fed in pieces, and compares
 * the results with known answers and across the code paths that CPU feature bits select. OneShot
 * and Streamed turn each algorithm's output into plain digest bytes, so the tests can loop over
 * algorithms and compare hex strings. The feature mask persists between calls, so tests change it
 * through a guard object that turns the features back on when it goes out of scope. The block
 * functions are also driven directly from arbitrary chaining states, where no known answer exists
 * and two implementations have to agree instead.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ExpectedSkip.h"
#include "NClasses/NCpuFeatures.h"
#include "NClasses/NHashContext.h"
#include "NClasses/NSha1.h"
#include "NClasses/NSha256.h"
#include "NClasses/NSha512.h"
#include "NClasses/NSha512Context.h"
#include "TestBytes.h"

namespace {

struct ShaVector {
  // Message length in bytes. The test compares it with the decoded size of msg, so a mistyped
  // vector fails before it is hashed.
  int bytes;
  const char* msg;
  const char* md;
};

// The seed is as long as one digest of its algorithm, because it stands in for the three digests
// that come before the first round; md is the digest after 1000 rounds.
struct MonteVector {
  const char* seed;
  const char* md;
};

// Known answers from the NIST CAVP SHA byte-oriented test files (FIPS 180-4): empty, short, the
// lengths around one padding block and the first long message of each.
// Sha1: SHA1ShortMsg.rsp, SHA1LongMsg.rsp
const ShaVector kSha1Vectors[] = {
    {0,
      "",
      "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {1,
      "36",
      "c1dfd96eea8cc2b62785275bca38ac261256e278"},
    {3,
      "df4bd2",
      "bf36ed5d74727dfd5d7854ec6b1d49468d8ee8aa"},
    {55,
      "ec6b4a88713df27c0f2d02e738b69db43abda3921317259c864c1c386e9a5a3f533dc05f3beeb2bec2aac8e06db4c6cb"
      "3cddcf697e03d5",
      "a7272e2308622ff7a339460adc61efd0ea8dabdc"},
    {56,
      "0321736beba578e90abc1a90aa56157d871618f6de0d764cc8c91e06c68ecd3b9de3824064503384db67beb7fe012232"
      "dacaef93a000fba7",
      "aef843b86916c16f66c84d83a6005d23fd005c9e"},
    {63,
      "f2c76ef617fa2bfc8a4d6bcbb15fe88436fdc2165d3074629579079d4d5b86f5081ab177b4c3f530376c9c924cbd421a"
      "8daf8830d0940c4fb7589865830699",
      "9f3ea255f6af95c5454e55d7354cabb45352ea0b"},
    {64,
      "45927e32ddf801caf35e18e7b5078b7f5435278212ec6bb99df884f49b327c6486feae46ba187dc1cc9145121e1492e6"
      "b06e9007394dc33b7748f86ac3207cfe",
      "a70cfbfe7563dd0e665c7c6715a96a8d756950c0"},
    {163,
      "7c9c67323a1df1adbfe5ceb415eaef0155ece2820f4d50c1ec22cba4928ac656c83fe585db6a78ce40bc42757aba7e5a"
      "3f582428d6ca68d0c3978336a6efb729613e8d9979016204bfd921322fdd5222183554447de5e6e9bbe6edf76d7b71e1"
      "8dc2e8d6dc89b7398364f652fafc734329aafa3dcd45d4f31e388e4fafd7fc6495f37ca5cbab7f54d586463da4bfeaa3"
      "bae09f7b8e9239d832b4f0a733aa609cc1f8d4",
      "d8fd6a91ef3b6ced05b98358a99107c1fac8c807"},
};
// SHA1Monte.rsp, first checkpoint
const MonteVector kSha1Monte = {"dd4df644eaf3d85bace2b21accaa22b28821f5cd",
                                 "11f5c38b4479d4ad55cb69fadf62de0b036d5163"};

// Sha256: SHA256ShortMsg.rsp, SHA256LongMsg.rsp
const ShaVector kSha256Vectors[] = {
    {0,
      "",
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {1,
      "d3",
      "28969cdfa74a12c82f3bad960b0b000aca2ac329deea5c2328ebc6f2ba9802c1"},
    {3,
      "b4190e",
      "dff2e73091f6c05e528896c4c831b9448653dc2ff043528f6769437bc7b975c2"},
    {55,
      "3ebfb06db8c38d5ba037f1363e118550aad94606e26835a01af05078533cc25f2f39573c04b632f62f68c294ab31f2a3"
      "e2a1a0d8c2be51",
      "6595a2ef537a69ba8583dfbf7f5bec0ab1f93ce4c8ee1916eff44a93af5749c4"},
    {56,
      "2d52447d1244d2ebc28650e7b05654bad35b3a68eedc7f8515306b496d75f3e73385dd1b002625024b81a02f2fd6dffb"
      "6e6d561cb7d0bd7a",
      "cfb88d6faf2de3a69d36195acec2e255e2af2b7d933997f348e09f6ce5758360"},
    {63,
      "e2f76e97606a872e317439f1a03fcd92e632e5bd4e7cbc4e97f1afc19a16fde92d77cbe546416b51640cddb92af99653"
      "4dfd81edb17c4424cf1ac4d75aceeb",
      "18041bd4665083001fba8c5411d2d748e8abbfdcdfd9218cb02b68a78e7d4c23"},
    {64,
      "5a86b737eaea8ee976a0a24da63e7ed7eefad18a101c1211e2b3650c5187c2a8a650547208251f6d4237e661c7bf4c77"
      "f335390394c37fa1a9f9be836ac28509",
      "42e61e174fbb3897d6dd6cef3dd2802fe67b331953b06114a65c772859dfc1aa"},
    {163,
      "451101250ec6f26652249d59dc974b7361d571a8101cdfd36aba3b5854d3ae086b5fdd4597721b66e3c0dc5d8c606d96"
      "57d0e323283a5217d1f53f2f284f57b85c8a61ac8924711f895c5ed90ef17745ed2d728abd22a5f7a13479a462d71b56"
      "c19a74a40b655c58edfe0a188ad2cf46cbf30524f65d423c837dd1ff2bf462ac4198007345bb44dbb7b1c861298cdf61"
      "982a833afc728fae1eda2f87aa2c9480858bec",
      "3c593aa539fdcdae516cdf2f15000f6634185c88f505b39775fb9ab137a10aa2"},
};
// SHA256Monte.rsp, first checkpoint
const MonteVector kSha256Monte = {"6d1e72ad03ddeb5de891e572e2396f8da015d899ef0e79503152d6010a3fe691",
                                 "e93c330ae5447738c8aa85d71a6c80f2a58381d05872d26bdd39f1fcd4f2b788"};

// Sha384: SHA384ShortMsg.rsp, SHA384LongMsg.rsp
const ShaVector kSha384Vectors[] = {
    {0,
      "",
      "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {1,
      "c5",
      "b52b72da75d0666379e20f9b4a79c33a329a01f06a2fb7865c9062a28c1de860ba432edfd86b4cb1cb8a75b46076e3b1"},
    {3,
      "1fa4d5",
      "e4ca4663dff189541cd026dcc056626419028774666f5b379b99f4887c7237bdbd3bea46d5388be0efc2d4b7989ab2c4"},
    {119,
      "a5c4a47a04f4714269d5d922ba4694060aa2df49193720c819fac93bb8787ec55a107ac9a6602f0045fd2cc8e66744bf"
      "863ced91eeabe60e7d2c1d80276ecf3bbe91f1757096cf589214f3569c2c48bd74be7f8befddb28395814780a47c180a"
      "58b0d0276a7e9873d682f473e27de7275c925ede23b6cc",
      "6bd9e1303579d815f58e8c6c9855850133251778a632f7b312c4b3163b29b5ef6cb9511a08a31a237d9a7604afbfa056"},
    {120,
      "75264774af69ec7ee3125e205bd6d1cb8fdb22f7ea6dbe72d1f2c0f7e2205902796d75e379c79b11498615c21c9f52b8"
      "761a885eecc69d132b2b48c63bc074c3055ee5cc13f51d6c987e8188b030b837e8f754d40122b451f15b28cd2bdd5769"
      "20e1de5806593a36d8e1e89b9ef3caefee5acd80b3e9c9d1",
      "ffa9e4e856d06227c1ccb959be558309cc10633173f4b66ceb382923b52b9150acfb08a7393500477a6ee4425a827e76"},
    {127,
      "dbed7612448d46cbe0a384d1c93233f02ffd1c984ba765299518656d3723b766c1658d4b1e7047cdc729459e366ef934"
      "9efc40cbd990f2a9a24db7a5045e1dea12dce8f9d9f2aaed933f93031e7b8959ac5e7bf6bbbdf30b48f7eb783f8fe292"
      "371a2f245c5c94b4acae160767a20ce7c0ea7723d97691d8eedda9efd1fe2d",
      "fb531a1ed181c732311e56f4b56ed91dcacc0dd6bf1eb4a44be6f87dd7cb1ef9dfb0310f4a79eaaa3f32bf3914d8624e"},
    {128,
      "3bf52cc5ee86b9a0190f390a5c0366a560b557000dbe5115fd9ee11630a62769011575f15881198f227876e8fe685a69"
      "39bc8b89fd48a34ec5e71e131462b2886794dffa68ccc6d564733e67ffef25e627c6f4b5460796e3bce67bf58ca6e8e5"
      "55bc916a8531697ac948b90dc8616f25101db90b50c3d3dbc9e21e42ff387187",
      "12b6cb35eda92ee37356ddee77781a17b3d90e563824a984faffc6fdd1693bd7626039635563cfc3b9a2b00f9c65eefd"},
    {227,
      "62c6a169b9be02b3d7b471a964fc0bcc72b480d26aecb2ed460b7f50016ddaf04c51218783f3aadfdff5a04ded030d7b"
      "3fb7376b61ba30b90e2da921a4470740d63fb99fa16cc8ed81abaf8ce4016e50df81da832070372c24a80890aa3a26fa"
      "675710b8fb718266249d496f313c55d0bada101f8f56eeccee4345a8f98f60a36662cfda794900d12f9414fcbdfdeb85"
      "388a814996b47e24d5c8086e7a8edcc53d299d0d033e6bb60c58b83d6e8b57f6c258d6081dd10eb942fdf8ec157ec3e7"
      "5371235a8196eb9d22b1de3a2d30c2abbe0db7650cf6c7159bacbe29b3a93c92100508",
      "0730e184e7795575569f87030260bb8e54498e0e5d096b18285e988d245b6f3486d1f2447d5f85bcbe59d5689fc49425"},
};
// SHA384Monte.rsp, first checkpoint
const MonteVector kSha384Monte = {"edff07255c71b54a9beae52cdfa083569a08be89949cbba73ddc8acf429359ca5e5be7a673633ca0d9709848f522a9df",
                                 "e81b86c49a38feddfd185f71ca7da6732a053ed4a2640d52d27f53f9f76422650b0e93645301ac99f8295d6f820f1035"};

// Sha512: SHA512ShortMsg.rsp, SHA512LongMsg.rsp
const ShaVector kSha512Vectors[] = {
    {0,
      "",
      "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {1,
      "21",
      "3831a6a6155e509dee59a7f451eb35324d8f8f2df6e3708894740f98fdee23889f4de5adb0c5010dfb555cda77c8ab5dc902094c52de3278f35a75ebc25f093a"},
    {3,
      "0a55db",
      "7952585e5330cb247d72bae696fc8a6b0f7d0804577e347d99bc1b11e52f384985a428449382306a89261ae143c2f3fb613804ab20b42dc097e5bf4a96ef919b"},
    {119,
      "36af17595494ef793c42f48410246df07d05936a918afe74cd005e537c586b2843701f5df8952242b74586f83339b48f"
      "4ba3a66bdeb457ecdf61784eac6765cd9b8c570dd628dbba6ae5836b9ac3dbcd795f9efdb8742a35bca232abf36eb3b6"
      "698b2933965802277ba953a6edcacaf330c1e4e8c7d45f",
      "158bfc348a30b4fabbe355a7d44bdc2122a4c850444c03f289003ce01bfc1ebf3ecc0febb6a8ff523d25db7681b05bdce048d11943ab476c1967cf6556c4a120"},
    {120,
      "42d66edc5f22e0c13c25504c5101a5d172d2db7209e461efa323c0bfaed27e5f808042ea9c3838ea31f9b76de465225c"
      "cfbd0c09ca0d9f07e9a43e3e46c7693e00a7e1d483900ddb0a629d5563456dbbf299ac91f92c3d3c17b05d180e6c87c6"
      "c93194c39d90273fcf4a482c56084f95e34c04311fa80438",
      "061afb119a3c60876e04c10f12ad0f4b977593dc5a2d21096a57e7d3f7d4d44fdef934b2c17d7530674e4f4a1c176dbdcc54811a22e1b8712e4192fc2d4bf8e8"},
    {127,
      "c13e6ca3abb893aa5f82c4a8ef754460628af6b75af02168f45b72f8f09e45ed127c203bc7bb80ff0c7bd96f8cc6d811"
      "0868eb2cfc01037d8058992a6cf2effcbfe498c842e53a2e68a793867968ba18efc4a78b21cdf6a11e5de821dcabab14"
      "921ddb33625d48a13baffad6fe8272dbdf4433bd0f7b813c981269c388f001",
      "6e56f77f6883d0bd4face8b8d557f144661989f66d51b1fe4b8fc7124d66d9d20218616fea1bcf86c08d63bf8f2f21845a3e519083b937e70aa7c358310b5a7c"},
    {128,
      "fd2203e467574e834ab07c9097ae164532f24be1eb5d88f1af7748ceff0d2c67a21f4e4097f9d3bb4e9fbf97186e0db6"
      "db0100230a52b453d421f8ab9c9a6043aa3295ea20d2f06a2f37470d8a99075f1b8a8336f6228cf08b5942fc1fb4299c"
      "7d2480e8e82bce175540bdfad7752bc95b577f229515394f3ae5cec870a4b2f8",
      "a21b1077d52b27ac545af63b32746c6e3c51cb0cb9f281eb9f3580a6d4996d5c9917d2a6e484627a9d5a06fa1b25327a9d710e027387fc3e07d7c4d14c6086cc"},
    {227,
      "4f05600950664d5190a2ebc29c9edb89c20079a4d3e6bc3b27d75e34e2fa3d02768502bd69790078598d5fcf3d6779bf"
      "ed1284bbe5ad72fb456015181d9587d6e864c940564eaafb4f2fead4346ea09b6877d9340f6b82eb1515880872213da3"
      "ad88feba9f4f13817a71d6f90a1a17c43a15c038d988b5b29edffe2d6a062813cedbe852cde302b3e33b696846d2a8e3"
      "6bd680efcc6cd3f9e9a4c1ae8cac10cc5244d131677140399176ed46700019a004a163806f7fa467fc4e17b4617bbd76"
      "41aaff7ff56396ba8c08a8be100b33a20b5daf134a2aefa5e1c3496770dcf6baa4f7bb",
      "a9db490c708cc72548d78635aa7da79bb253f945d710e5cb677a474efc7c65a2aab45bc7ca1113c8ce0f3c32e1399de9c459535e8816521ab714b2a6cd200525"},
};
// SHA512Monte.rsp, first checkpoint
const MonteVector kSha512Monte = {"5c337de5caf35d18ed90b5cddfce001ca1b8ee8602f367e7c24ccca6f893802fb1aca7a3dae32dcd60800a59959bc540d63237876b799229ae71a2526fbc52cd",
                                 "ada69add0071b794463c8806a177326735fa624b68ab7bcab2388b9276c036e4eaaff87333e83c81c0bca0359d4aeebcbcfd314c0630e0c2af68c1fb19cc470e"};

// The values index kAlgoNames and kDigestSize, and also kEmpty and kAbc in OneShotArgumentRules,
// so those tables must keep this order.
enum Algo { kSha1, kSha256, kSha384, kSha512 };
const char* const kAlgoNames[] = {"SHA-1", "SHA-256", "SHA-384", "SHA-512"};
// In bytes. SHA-384 runs on the same eight 64-bit words as SHA-512 but gives out six of them,
// hence 48 and not 64.
const size_t kDigestSize[] = {20, 32, 48, 64};

// Shifts take the top byte of each word first, so the result does not depend on the byte order of
// the host: 0xcb00753f45a35e8b becomes cb 00 75 3f 45 a3 5e 8b.
std::vector<uint8_t> WordsBigEndian(const u64* words, int count) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i)
    for (int b = 7; b >= 0; --b) out.push_back(static_cast<uint8_t>(words[i] >> (8 * b)));
  return out;
}

// SHA-1 and SHA-256 write digest bytes straight into out, while SHA-384 and SHA-512 write 64-bit
// words that must be converted before they can be compared with a hex digest.
std::vector<uint8_t> OneShot(Algo algo, const uint8_t* p, int n) {
  std::vector<uint8_t> out(kDigestSize[algo]);
  u64 words[8];
  switch (algo) {
    case kSha1: Sha1Digest(p, n, out.data()); break;
    case kSha256: Sha256Digest(p, n, out.data()); break;
    // Six words of 8 bytes make the 48-byte digest; the last two elements of words are not used
    // here.
    case kSha384: Sha384Digest(p, n, words); out = WordsBigEndian(words, 6); break;
    case kSha512: Sha512Digest(p, n, words); out = WordsBigEndian(words, 8); break;
  }
  return out;
}

// SHA-1 has no init of its own: callers set the context up the way the HMAC code does.
void Sha1ContextInit(NHashContext* ctx) {
  // Has to come first: it prepares the context for SHA-256, and the lines below then replace the
  // parts that differ for SHA-1. Called last, it would put the SHA-256 start state back.
  Sha256Init(ctx);
  // The five SHA-1 start words with the most significant byte first, so 0x67452301 is stored as 67
  // 45 23 01. The context takes its state in digest byte order, not as host-order words.
  static const uint8_t kInitial[20] = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0x98, 0xBA,
                                       0xDC, 0xFE, 0x10, 0x32, 0x54, 0x76, 0xC3, 0xD2, 0xE1, 0xF0};
  memcpy(ctx->state, kInitial, 20);
  // Five 32-bit words are the 20 bytes of a SHA-1 digest.
  ctx->outputWords = 5;
  ctx->blockFunction = Sha1Block;
}

// Feeds the message in pieces whose sizes cycle through the given list.
std::vector<uint8_t> Streamed(Algo algo, const uint8_t* p, int n, const std::vector<int>& pieces) {
  // The list of pieces must hold at least one entry when n is above 0, since the index is taken
  // modulo its size, and the sizes must be positive for the position to advance. With n == 0 the
  // loops do not run, so the context is finished without a single update and p may be null.
  std::vector<uint8_t> out(kDigestSize[algo]);
  if (algo == kSha1 || algo == kSha256) {
    NHashContext ctx;
    if (algo == kSha1)
      Sha1ContextInit(&ctx);
    else
      Sha256Init(&ctx);
    for (int pos = 0, i = 0; pos < n; ++i) {
      // The last piece is cut to what is left. For 163 bytes and {1, 63, 64, 127, 5} the pieces
      // are 1, 63, 64 and 35, because 128 bytes are gone when the 127 comes up.
      int take = std::min(pieces[i % pieces.size()], n - pos);
      HashUpdate(&ctx, p + pos, take);
      pos += take;
    }
    HashFinish(&ctx);
    // After HashFinish the state already holds digest bytes, so a plain copy is enough; out.size()
    // limits it to 20 bytes for SHA-1.
    memcpy(out.data(), ctx.state, out.size());
  } else {
    NSha512Context ctx;
    if (algo == kSha384)
      Sha384Init(&ctx);
    else
      Sha512Init(&ctx);
    for (int pos = 0, i = 0; pos < n; ++i) {
      int take = std::min(pieces[i % pieces.size()], n - pos);
      Sha512Update(&ctx, p + pos, take);
      pos += take;
    }
    Sha512Finish(&ctx);
    // The requested length equals the digest size here. Shorter and longer requests behave
    // differently and are covered by Sha512ContextOutputAndLifecycle.
    Sha512Output(&ctx, out.data(), static_cast<i32>(out.size()));
  }
  return out;
}

// Restores every CPU feature when a test ends, whatever it masked.
struct FeatureMask {
  // Guards do not nest: the destructor sets every bit and not the mask that was there before, so
  // an inner guard would also end the effect of an outer one.
  explicit FeatureMask(u32 mask) { SetCpuFeatureMask(mask); }
  ~FeatureMask() { SetCpuFeatureMask(0xFFFFFFFFu); }
};

constexpr u32 kAll = 0xFFFFFFFFu;
// The kCpu constants are bit positions. Each mask from here on clears one bit and leaves the
// others set, so one feature is hidden at a time.
constexpr u32 kNoSha = ~(1u << kCpuSha);
constexpr u32 kNoSse41 = ~(1u << kCpuSse41);
constexpr u32 kNoBmi2 = ~(1u << kCpuBmi2);  // the SHA-512 rounds have a BMI2 build
constexpr u32 kNoAvx2 = ~(1u << kCpuAvx2);  // and a build that schedules two blocks at once with AVX2

// Ties an algorithm to its vectors so that one loop can serve all four. The pointers refer to the
// constant tables above and own nothing.
struct AlgoVectors {
  Algo algo;
  const ShaVector* vectors;
  size_t count;
  const MonteVector* monte;
};

// The counts are computed from the tables, so a vector added to one of them is picked up without a
// change here.
const AlgoVectors kAll4[] = {
    {kSha1, kSha1Vectors, sizeof(kSha1Vectors) / sizeof(kSha1Vectors[0]), &kSha1Monte},
    {kSha256, kSha256Vectors, sizeof(kSha256Vectors) / sizeof(kSha256Vectors[0]), &kSha256Monte},
    {kSha384, kSha384Vectors, sizeof(kSha384Vectors) / sizeof(kSha384Vectors[0]), &kSha384Monte},
    {kSha512, kSha512Vectors, sizeof(kSha512Vectors) / sizeof(kSha512Vectors[0]), &kSha512Monte},
};

// Five masks over 32 vectors give 160 cases, each hashed once in one call and once in pieces. For
// SHA-1 and SHA-256 the lengths 55 and 56 sit on either side of a padding limit: 55 bytes, one
// marker byte and an 8-byte length fill a 64-byte block exactly, while 56 bytes need a second
// block.
TEST(ShaTest, KnownAnswersOneShotAndStreamedOnEveryPath) {
  // Whatever the machine has, the portable path runs with SHA, SSE4.1 or BMI2 masked off.
  for (u32 mask : {kAll, kNoSha, kNoSse41, kNoBmi2, kNoAvx2}) {
    // Must be a named object. A temporary would be destroyed at the end of this statement and the
    // loop below would run with every feature enabled again.
    FeatureMask guard(mask);
    for (const AlgoVectors& a : kAll4) {
      for (size_t i = 0; i < a.count; ++i) {
        const ShaVector& v = a.vectors[i];
        std::vector<uint8_t> msg = FromHex(v.msg);
        ASSERT_EQ(static_cast<size_t>(v.bytes), msg.size());
        // An empty vector may return either a null or a non-null data pointer, so null is passed
        // explicitly to make the empty-message case the same everywhere.
        const uint8_t* p = msg.empty() ? nullptr : msg.data();
        SCOPED_TRACE(std::string(kAlgoNames[a.algo]) + " len " + std::to_string(v.bytes) + " mask " +
                     std::to_string(mask));
        EXPECT_EQ(v.md, ToHex(OneShot(a.algo, p, v.bytes)));
        // The running totals are 1, 64, 128, 255 and 260. The pieces therefore complete a partly
        // filled 64-byte block, supply a whole one, and then end one byte short of the next
        // boundary.
        EXPECT_EQ(v.md, ToHex(Streamed(a.algo, p, v.bytes, {1, 63, 64, 127, 5})));
      }
    }
  }
}

// The Monte Carlo test chains 1000 digests, each of the previous three, so it exercises the state
// carried between many short messages.
TEST(ShaTest, MonteCarloFirstCheckpoint) {
  for (const AlgoVectors& a : kAll4) {
    std::vector<uint8_t> seed = FromHex(a.monte->seed);
    // A window over the last three digests, oldest first. It starts with three copies of the seed,
    // so the first message is the seed repeated three times.
    std::vector<uint8_t> md[3] = {seed, seed, seed};
    for (int i = 0; i < 1000; ++i) {
      // The message is built before the window moves, since it needs the oldest digest that the
      // shift below drops. It is three digests long: 60 bytes for SHA-1, 192 for SHA-512.
      std::vector<uint8_t> m = md[0];
      m.insert(m.end(), md[1].begin(), md[1].end());
      m.insert(m.end(), md[2].begin(), md[2].end());
      md[0] = md[1];
      md[1] = md[2];
      md[2] = OneShot(a.algo, m.data(), static_cast<int>(m.size()));
    }
    // md[2] is the newest digest, so after the loop it is the result of round 1000.
    EXPECT_EQ(a.monte->md, ToHex(md[2])) << kAlgoNames[a.algo];
  }
}

TEST(ShaTest, OneShotArgumentRules) {
  // Indexed by Algo, as is kAbc below.
  const std::string kEmpty[] = {"da39a3ee5e6b4b0d3255bfef95601890afd80709",
                                "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                                "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
                                "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"};
  const std::string kAbc[] = {"a9993e364706816aba3e25717850c26c9cd0d89d",
                              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
                              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"};
  const uint8_t abc[] = {'a', 'b', 'c'};
  for (Algo algo : {kSha1, kSha256, kSha384, kSha512}) {
    SCOPED_TRACE(kAlgoNames[algo]);
    EXPECT_EQ(kAbc[algo], ToHex(OneShot(algo, abc, 3)));
    EXPECT_EQ(kEmpty[algo], ToHex(OneShot(algo, nullptr, 0)));
    // Refusals zero-fill exactly the digest size and nothing beyond it.
    for (int bad : {-1, 5}) {
      // Larger than the longest digest of 64 bytes, so there is a byte behind the digest to
      // inspect for every algorithm.
      uint8_t out[80];
      // A nonzero fill tells bytes that were cleared from bytes that were never written.
      memset(out, 0xAA, sizeof(out));
      // Each bad call has one thing wrong: length -1 comes with a valid pointer, and length 5
      // comes with a null one. A null pointer with length 0 is accepted, as the check above shows.
      const uint8_t* data = bad < 0 ? abc : nullptr;
      switch (algo) {
        case kSha1: Sha1Digest(data, bad, out); break;
        case kSha256: Sha256Digest(data, bad, out); break;
        case kSha384: Sha384Digest(data, bad, reinterpret_cast<u64*>(out)); break;
        case kSha512: Sha512Digest(data, bad, reinterpret_cast<u64*>(out)); break;
      }
      // Zero words look the same in either byte order, so the SHA-384 and SHA-512 buffers can be
      // compared as bytes without conversion. Two hex digits stand for each byte.
      EXPECT_EQ(std::string(2 * kDigestSize[algo], '0'), ToHex(out, kDigestSize[algo]));
      EXPECT_EQ(0xAA, out[kDigestSize[algo]]);
    }
  }
  // A null output leaves nothing to compare; these calls pass by returning.
  Sha1Digest(abc, 3, nullptr);
  Sha256Digest(abc, 3, nullptr);
  Sha384Digest(abc, 3, nullptr);
  Sha512Digest(abc, 3, nullptr);
}

// The one-shot SHA-384 and SHA-512 calls return numbers, not digest bytes. The first eight digest
// bytes cb 00 75 3f 45 a3 5e 8b must read as the value 0xcb00753f45a35e8b, which is why
// WordsBigEndian is needed elsewhere.
TEST(ShaTest, Sha384AndSha512ReturnHostOrderWords) {
  u64 w384[6], w512[8];
  Sha384Digest("abc", 3, w384);
  Sha512Digest("abc", 3, w512);
  EXPECT_EQ(0xcb00753f45a35e8bULL, w384[0]);
  EXPECT_EQ(0xddaf35a193617abaULL, w512[0]);
  // The low half of the last word holds the final four digest bytes, a5 4c a4 9f.
  EXPECT_EQ(0xa54ca49fULL, w512[7] & 0xFFFFFFFFULL);
}

TEST(ShaTest, Sha512ContextOutputAndLifecycle) {
  const std::string k512 =
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
  const std::string k384 =
      "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7";
  // Both variants share one context type; the init call decides which digest comes out and how
  // long it is.
  NSha512Context c512, c384;
  Sha512Init(&c512);
  Sha384Init(&c384);
  Sha512Update(&c512, "ab", 2);
  NSha512Context copy = c512;  // a copy by value runs on independently
  Sha512Update(&c512, "c", 1);
  Sha512Update(&c384, "abc", 3);
  Sha512Finish(&c512);
  Sha512Finish(&c384);

  uint8_t out[70];
  memset(out, 0xAA, sizeof(out));
  // Asking for 70 bytes of a 64-byte digest fills the 6 bytes left over with zeros, which are the
  // 12 zero digits expected below.
  Sha512Output(&c512, out, 70);
  EXPECT_EQ(k512 + "000000000000", ToHex(out, 70));
  memset(out, 0xAA, sizeof(out));
  // A short request truncates the digest: 20 bytes are 40 hex digits, and the byte after them must
  // keep its 0xAA.
  Sha512Output(&c384, out, 20);
  EXPECT_EQ(k384.substr(0, 40), ToHex(out, 20));
  EXPECT_EQ(0xAA, out[20]);
  Sha512Output(&c384, out, 70);
  // The 22 bytes past the 48-byte digest must be zero. The two state words that SHA-384 leaves out
  // of its digest would show up here if they were copied.
  EXPECT_EQ(k384 + std::string(44, '0'), ToHex(out, 70));
  memset(out, 0xAA, sizeof(out));
  // Without a context the requested length is still written, as zeros, so the caller does not read
  // stale bytes.
  Sha512Output(nullptr, out, 10);
  EXPECT_EQ(std::string(20, '0'), ToHex(out, 10));

  // A finished context ignores updates and a second finish.
  Sha512Update(&c512, "x", 1);
  Sha512Finish(&c512);
  Sha512Output(&c512, out, 64);
  EXPECT_EQ(k512, ToHex(out, 64));

  // The copy has seen "ab" so far, although the original has since been finished. Adding "c" to it
  // must still lead to the digest of "abc".
  Sha512Update(&copy, "c", 1);
  Sha512Finish(&copy);
  Sha512Output(&copy, out, 64);
  EXPECT_EQ(k512, ToHex(out, 64));

  // A wiped context is zero and stays finished.
  Sha512Wipe(&c512);
  Sha512Update(&c512, "abc", 3);
  Sha512Finish(&c512);
  // If the wiped context accepted the update or the finish above, the state or the bit count would
  // no longer be zero. The finished flag at 1 is what the two calls have to respect.
  EXPECT_EQ(0u, c512.state[0]);
  EXPECT_EQ(0u, c512.bitCountLow);
  EXPECT_EQ(1, c512.finished);
}

// The hardware and portable functions must agree on every message length over a few blocks and on
// arbitrary chaining states, since the HMAC code drives the block functions from states of its own.
TEST(ShaTest, ShaExtensionsMatchPortableCode) {
  // The ShaNi functions are called directly further down, whatever the feature mask says, so the
  // processor itself must have the instructions.
  if (!CpuHasShaExtensions()) EXPECTED_SKIP("processor without SHA extensions");
  std::vector<uint8_t> data = PseudoRandomBytes(1000, 7);
  for (int n = 0; n <= 1000; ++n) {
    // Computed before the guard below exists, so the SHA extensions are still enabled. The guard
    // of the previous round has already restored the mask at the end of its scope.
    std::vector<uint8_t> hw1 = OneShot(kSha1, data.data(), n), hw256 = OneShot(kSha256, data.data(), n);
    // The first piece runs from 1 to 67 bytes as n grows, which moves the later pieces across the
    // 64-byte block boundary. For n = 100 the pieces are 34, 64 and 2.
    std::vector<uint8_t> split1 = Streamed(kSha1, data.data(), n, {n % 67 + 1, 64, 3});
    std::vector<uint8_t> split256 = Streamed(kSha256, data.data(), n, {n % 67 + 1, 64, 3});
    // From here to the end of this round the portable code runs; the split results above were made
    // by the hardware path and are compared with it too.
    FeatureMask guard(kNoSha);
    std::vector<uint8_t> sw1 = OneShot(kSha1, data.data(), n), sw256 = OneShot(kSha256, data.data(), n);
    ASSERT_EQ(sw1, hw1) << n;
    ASSERT_EQ(sw256, hw256) << n;
    ASSERT_EQ(sw1, split1) << n;
    ASSERT_EQ(sw256, split256) << n;
  }
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    std::vector<uint8_t> state = PseudoRandomBytes(32, seed);
    // Gives 2, 3, 4 and 1 blocks in turn, so each count occurs five times in 20 seeds.
    u64 count = seed % 4 + 1;
    std::vector<uint8_t> blocks = PseudoRandomBytes(64 * count, seed + 100);
    // SHA-1 keeps five state words and SHA-256 eight, so SHA-1 takes the first 20 bytes of the
    // same 32 random ones. Each implementation gets its own copy, because the block functions
    // update the state in place.
    u32 a1[5], b1[5], a256[8], b256[8];
    memcpy(a1, state.data(), 20);
    memcpy(b1, state.data(), 20);
    memcpy(a256, state.data(), 32);
    memcpy(b256, state.data(), 32);
    Sha1BlocksShaNi(blocks.data(), count, a1);
    Sha1Blocks(blocks.data(), count, b1);
    Sha256BlocksShaNi(blocks.data(), count, a256);
    Sha256Blocks(blocks.data(), count, b256);
    EXPECT_EQ(0, memcmp(a1, b1, sizeof(a1))) << seed;
    EXPECT_EQ(0, memcmp(a256, b256, sizeof(a256))) << seed;
  }
}

// The SHA-512 block function takes blocks two at a time where it can, with an odd one left over: runs of
// every length from arbitrary chaining states, and a long message fed in pieces of three blocks and
// other sizes, give the same result on every path.
TEST(ShaTest, Sha512PathsAgreeOnEveryBlockCount) {
  // The digest of one million times the letter a, a widely published SHA-512 test value.
  const std::string kMillionA =
      "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c4"
      "9aa2e4eadb217ad8cc09b";
  std::vector<uint8_t> a(1000000, 'a');
  std::vector<uint8_t> blocks = PseudoRandomBytes(128 * 9, 5);
  // One row for each block count from 0 to 9. The first mask fills the rows and the later masks
  // are compared with them.
  u64 reference[10][8];
  // kNoBmi2 must stay first: it is the pass that stores the reference states, and any mask placed
  // before it would compare against uninitialised rows.
  for (u32 mask : {kNoBmi2, kNoAvx2, kAll}) {
    FeatureMask guard(mask);
    SCOPED_TRACE(mask);
    EXPECT_EQ(kMillionA, ToHex(OneShot(kSha512, a.data(), static_cast<int>(a.size()))));
    // 384 is three whole 128-byte blocks. The 129 that follows is one block and one byte, so the
    // next piece starts inside a block and has to complete it before whole blocks can be taken
    // from the input.
    EXPECT_EQ(kMillionA, ToHex(Streamed(kSha512, a.data(), static_cast<int>(a.size()), {384, 129, 1000, 640})));
    // Zero blocks is included as the smallest run. With blocks taken in pairs, 9 means four pairs
    // and a single one, and 1 means no pair at all.
    for (u64 count = 0; count <= 9; ++count) {
      // The seed depends on the count alone, so each mask starts from the same state for a given
      // count and the results can be compared.
      std::vector<uint8_t> start = PseudoRandomBytes(64, count + 1);
      u64 state[8];
      memcpy(state, start.data(), sizeof(state));
      Sha512Blocks(blocks.data(), count, state);
      if (mask == kNoBmi2)
        memcpy(reference[count], state, sizeof(state));
      else
        EXPECT_EQ(0, memcmp(reference[count], state, sizeof(state))) << count << " blocks";
    }
  }
}

}  // namespace
