/*
 * Checks how trust anchors get from PEM text, DER certificates or bare keys into a store, and how
 * that store grows, fills up and is released. Pem turns a named fixture into PEM text, and the
 * Store wrapper feeds such text to a zeroed NTrustStore and frees it when the test ends. The tests
 * then read the store's parallel arrays directly: items holds the parsed keys, and certs holds the
 * certificate copy at the same index. The last test reads the process-wide store instead, which it
 * does not release.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "NClasses/NBase64.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NMemory.h"
#include "TempTree.h"
#include "TestText.h"
#include "tls/NTrustStore.h"
#include "tls/data/CertFixtures.h"

namespace {

// Encodes the fixture's DER bytes as Base64 in lines of 64 characters between the two marker
// lines. The line ending and label can be changed to build variants. An unknown fixture name
// records a test failure and gives an empty string.
std::string Pem(const char* fixture, const char* eol = "\n", const char* label = "CERTIFICATE") {
  for (const NCertFixture& f : kCertFixtures) {
    if (strcmp(f.name, fixture) != 0) continue;
    std::string body = Take(Base64EncodeData(f.der, f.length));
    std::string out = std::string("-----BEGIN ") + label + "-----" + eol;
    for (size_t i = 0; i < body.size(); i += 64) out += body.substr(i, 64) + eol;
    return out + "-----END " + label + "-----" + eol;
  }
  ADD_FAILURE() << fixture;
  return std::string();
}

struct Store {
  NTrustStore s = {nullptr, 0, 0, nullptr};
  ~Store() { TrustStoreRelease(&s); }
  i32 Add(const std::string& text) {
    // Starting from -1 keeps an output that was not written from looking like a count of zero.
    i32 added = -1;
    EXPECT_TRUE(TrustStoreAddPem(&s, text.data(), static_cast<i32>(text.size()), &added));
    return added;
  }
};

TEST(TrustStore, BundleFillsAtMost1024AnchorsGrowingByDoubling) {
  std::string one = Pem("leaf-p256");
  std::string bundle;
  for (int i = 0; i < 1030; ++i) bundle += one;
  Store store;
  // The same certificate is added again and again, so duplicates are kept as separate anchors. The
  // six blocks beyond the limit are dropped while the call as a whole still succeeds.
  EXPECT_EQ(store.Add(bundle), 1024);
  EXPECT_EQ(store.s.count, 1024);
  EXPECT_EQ(store.s.capacity, 1024);
  NCertKey key;
  memset(&key, 0, sizeof key);
  EXPECT_FALSE(TrustStoreAdd(&store.s, &key));

  Store steps;
  // Capacity expected once the store holds the count at the same index below: 16 keys still fit in
  // 16 slots, and the 17th makes it 32.
  i32 want[] = {16, 16, 32, 64, 128, 256, 512, 1024};
  i32 counts[] = {1, 16, 17, 33, 65, 129, 257, 513};
  for (size_t i = 0; i < sizeof counts / sizeof counts[0]; ++i) {
    while (steps.s.count < counts[i]) ASSERT_TRUE(TrustStoreAdd(&steps.s, &key));
    EXPECT_EQ(steps.s.capacity, want[i]) << counts[i];
  }
  EXPECT_FALSE(TrustStoreReserve(&steps.s, 1025));
}

TEST(TrustStore, BundleScanTakesGoodBlocksAndSkipsTheRest) {
  Store lf, crlf;
  EXPECT_EQ(lf.Add(Pem("leaf-p256") + Pem("ed25519")), 2);
  EXPECT_EQ(crlf.Add(Pem("leaf-p256", "\r\n") + Pem("ed25519", "\r\n")), 2);
  ASSERT_EQ(lf.s.count, 2);
  // The comparison is over raw bytes, so parsing has to leave the whole NCertKey in the same state
  // for the same certificate.
  EXPECT_EQ(memcmp(lf.s.items, crlf.s.items, 2 * sizeof(NCertKey)), 0);
  EXPECT_EQ(lf.s.items[0].keyType, CertKeyP256);
  EXPECT_EQ(lf.s.items[1].keyType, CertKeyEd25519);

  std::string broken = Pem("p384");
  broken.insert(broken.find("-----END"), "QQ==\n");  // Base64 after the padded group
  Store mixed;
  // Of six blocks two count. The others have a different label, data after the padding, an RSA key
  // of 1024 bits, or characters outside the Base64 alphabet; none of them stops the scan from
  // reaching the last block.
  EXPECT_EQ(mixed.Add(Pem("ca-rsa2048") + Pem("leaf-p256", "\n", "TRUSTED CERTIFICATE") + broken +
                      Pem("rsa1024") + "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n" +
                      Pem("p521")),
            2);
  ASSERT_EQ(mixed.s.count, 2);
  EXPECT_EQ(mixed.s.items[0].keyType, CertKeyRsa);
  EXPECT_EQ(mixed.s.items[1].keyType, CertKeyP521);
  Store none;
  EXPECT_EQ(none.Add("short"), 0);
  // Text that yields no anchor causes no allocation either.
  EXPECT_EQ(none.s.items, nullptr);
}

// Anchors from certificates keep a copy of them; a bare key has none, and a slot reused after a caller
// shortened the store gives up the copy it held.
TEST(TrustStore, AnchorsKeepTheirCertificates) {
  const NCertFixture* p256 = FindCertFixture("leaf-p256");
  const NCertFixture* ed = FindCertFixture("ed25519");
  ASSERT_TRUE(p256 && ed);
  Store store;
  EXPECT_EQ(store.Add(Pem("leaf-p256")), 1);
  ASSERT_TRUE(TrustStoreAddCertificate(&store.s, ed->der, ed->length));
  NCertKey bare;
  // Zeroed first so that the byte comparison with the stored key below does not depend on leftover
  // stack contents.
  memset(&bare, 0, sizeof bare);
  ASSERT_TRUE(ParseCertKey(ed->der, ed->length, &bare));
  ASSERT_TRUE(TrustStoreAdd(&store.s, &bare));
  ASSERT_EQ(store.s.count, 3);
  ASSERT_EQ(store.s.certs[0].length, p256->length);
  EXPECT_EQ(memcmp(store.s.certs[0].der, p256->der, static_cast<size_t>(p256->length)), 0);
  ASSERT_EQ(store.s.certs[1].length, ed->length);
  EXPECT_NE(store.s.certs[1].der, ed->der);  // a copy, not the caller's bytes
  EXPECT_EQ(memcmp(store.s.certs[1].der, ed->der, static_cast<size_t>(ed->length)), 0);
  EXPECT_EQ(memcmp(&store.s.items[1], &bare, sizeof bare), 0);
  EXPECT_EQ(store.s.certs[2].der, nullptr);
  // Lowering count by hand leaves the ed25519 copy in slot 1, which is the slot the next add uses.
  store.s.count = 1;
  ASSERT_TRUE(TrustStoreAdd(&store.s, &bare));
  EXPECT_EQ(store.s.certs[1].der, nullptr);
  const u8 junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_FALSE(TrustStoreAddCertificate(&store.s, junk, sizeof junk));
  EXPECT_FALSE(TrustStoreAddCertificate(&store.s, nullptr, 10));
  // Neither refused certificate changed the count, which is one kept anchor plus the bare key.
  EXPECT_EQ(store.s.count, 2);
  TrustStoreRelease(&store.s);
  EXPECT_EQ(store.s.count, 0);
  EXPECT_EQ(store.s.items, nullptr);
}

TEST(TrustStore, LoadTakesTheFirstBundleThatYieldsAnAnchor) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  ASSERT_TRUE(tree.WriteFile("empty.pem", ""));
  ASSERT_TRUE(tree.WriteFile("unusable.pem", Pem("rsa1024")));
  ASSERT_TRUE(tree.WriteFile("three.pem", Pem("leaf-p256") + Pem("p384") + Pem("ed25519")));
  ASSERT_TRUE(tree.WriteFile("later.pem", Pem("p521")));
  // A missing file, an empty one and one whose key is refused come before the usable bundle. The
  // last file would add a fourth anchor if loading went on after the first success.
  std::string paths[] = {tree.Path("missing.pem"), tree.Path("empty.pem"), tree.Path("unusable.pem"),
                         tree.Path("three.pem"), tree.Path("later.pem")};
  const char* list[5];
  for (int i = 0; i < 5; ++i) list[i] = paths[i].c_str();
  Store store;
  TrustStoreLoadFirstBundle(&store.s, list, 5);
  ASSERT_EQ(store.s.count, 3);
  EXPECT_EQ(store.s.items[0].keyType, CertKeyP256);
  EXPECT_EQ(store.s.items[2].keyType, CertKeyEd25519);
  EXPECT_GT(store.s.certs[2].length, 0);
  Store nothing;
  TrustStoreLoadFirstBundle(&nothing.s, list, 3);
  EXPECT_EQ(nothing.s.count, 0);
}

// Loaded once, from the system's bundle where there is one (Debian's, natively), each anchor with its
// certificate.
TEST(TrustStore, ProcessStoreIsLoadedOnce) {
  NTrustStore* first = TrustStoreGet();
  ASSERT_NE(first, nullptr);
  i32 count = first->count;
  EXPECT_EQ(TrustStoreGet(), first);
  EXPECT_EQ(first->count, count);
  EXPECT_LE(count, 1024);
  NByteArray debian = ReadWholeFile("/etc/ssl/certs/ca-certificates.crt");
  // The system bundle is optional. Without it the store may be empty, but the pointer must still
  // be valid and stay the same.
  if (BytesSize(&debian) > 0) {
    EXPECT_GT(count, 0);
  }
  BytesRelease(&debian);
  for (i32 i = 0; i < count; ++i) EXPECT_GT(first->certs[i].length, 0) << i;
}

}  // namespace
