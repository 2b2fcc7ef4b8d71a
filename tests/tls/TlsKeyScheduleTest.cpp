// HKDF and the TLS 1.3 key schedule against RFC 5869 and the "Simple 1-RTT Handshake" trace of RFC 8448
// (TLS_AES_128_GCM_SHA256 over x25519), and the record and Finished functions against the same trace.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "NClasses/NSha256.h"
#include "TestBytes.h"
#include "crypto/NChaChaPoly.h"
#include "tls/NTlsKeySchedule.h"
#include "tls/NTlsRecord.h"

namespace {

using Bytes = std::vector<uint8_t>;

// RFC 8448 section 3 values.
const char kShared[] = "8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d";
// Transcript hash used as the context for both handshake traffic secrets. Like the other values
// here it is 64 hex digits, 32 bytes once decoded.
const char kHelloHash[] = "860c06edc07858ee8e78f0e7428c58edd6b43f2ca3e6e95f02ed063cf0e1cad8";
const char kHandshakeSecret[] = "1dc5e52bcb060486164940bdc47d66a9be4c19b60d299f366ce82b5904c87aca";
const char kClientHs[] = "b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21";
const char kServerHs[] = "b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38";
// Used twice: as the context of both application traffic secrets, and as the transcript hash that
// the client's Finished MAC covers.
const char kServerFinishedHash[] = "9608102a0f1ccc6db6250b7b7e417b1a000eaada3daae4777a7686c9ff83df13";
const char kClientFinishedHash[] = "209145a96ee8e2a122ff810047cc952684658d6049e86429426db87c54ad143d";
const char kMaster[] = "18df06843d13a08bf2a449844c5f8a478001bc4d4c627984d5a41da8d0402919";

TEST(TlsHkdf, Rfc5869Sha256Cases) {
  struct Case {
    // Hex text, decoded in the loop. The length of okm also sets how much output is requested: 84
    // digits ask for 42 bytes, one whole 32-byte block and 10 bytes of a second, so chaining and
    // truncation are both exercised.
    const char *ikm, *salt, *info, *prk, *okm;
  };
  const Case kCases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : kCases) {
    Bytes ikm = FromHex(c.ikm), salt = FromHex(c.salt), info = FromHex(c.info), okm = FromHex(c.okm);
    u8 prk[32];
    ASSERT_TRUE(HkdfExtractSha256(salt.data(), static_cast<i32>(salt.size()), ikm.data(), static_cast<i32>(ikm.size()), prk));
    EXPECT_EQ(ToHex(prk, 32), c.prk);
    Bytes out(okm.size());
    EXPECT_EQ(HkdfExpand32(2, 32, prk, info.data(), static_cast<i32>(info.size()), out.data(), static_cast<i32>(out.size())),
              static_cast<i32>(out.size()));
    EXPECT_EQ(out, okm);
  }
}

// HKDF-Expand numbers its blocks with one byte, so SHA-256 can give at most 255 * 32 = 8160 bytes.
// A refused request returns 0.
TEST(TlsHkdf, ExpandLimitsAndInfoInsideOutput) {
  u8 prk[32];
  memset(prk, 7, sizeof(prk));
  std::vector<u8> out(8161, 0xAA);
  EXPECT_EQ(HkdfExpand32(2, 32, prk, nullptr, 0, out.data(), 8160), 8160);
  // The successful call overwrote the pattern; without this refill the check for untouched output
  // would prove nothing.
  std::fill(out.begin(), out.end(), 0xAA);
  EXPECT_EQ(HkdfExpand32(2, 32, prk, nullptr, 0, out.data(), 8161), 0);
  EXPECT_EQ(out[0], 0xAA);  // untouched
  EXPECT_EQ(HkdfExpand32(3, 32, prk, nullptr, 0, out.data(), 16), 0);  // code does not fit the set

  u8 info[40], separate[64], inPlace[64];
  for (int i = 0; i < 40; ++i) info[i] = static_cast<u8>(i * 3);
  ASSERT_EQ(HkdfExpand32(2, 32, prk, info, 40, separate, 64), 64);
  // The info occupies bytes 10 to 49 of the output buffer. The first 32-byte block overwrites its
  // first 22 bytes, yet the second block hashes the whole info again, so the result matches only
  // if expand does not reread info it has overwritten.
  memcpy(inPlace + 10, info, 40);
  ASSERT_EQ(HkdfExpand32(2, 32, prk, inPlace + 10, 40, inPlace, 64), 64);
  EXPECT_EQ(0, memcmp(separate, inPlace, 64));
}

// The encoding is a 2-byte output length, a length-prefixed label starting with "tls13 ", and a
// length-prefixed context. With 249 characters the label length is 6 + 249 = 255 and the total 2 +
// 1 + 255 + 1 = 259; one more character no longer fits the length byte.
TEST(TlsHkdf, LabelEncodingBounds) {
  u8 out[600];
  std::string label(249, 'x');
  EXPECT_EQ(HkdfLabelEncode(32, label.c_str(), nullptr, 0, out), 259);
  EXPECT_EQ(out[2], 255);
  label += 'x';
  EXPECT_EQ(HkdfLabelEncode(32, label.c_str(), nullptr, 0, out), 0);
  EXPECT_EQ(HkdfLabelEncode(32, "", nullptr, 0, out), 0);
  u8 context[256] = {};
  // 2 + 1 + 6 + 3 + 1 + 255 = 268. The context has a one-byte length too, so 256 is refused, as is
  // a negative length.
  EXPECT_EQ(HkdfLabelEncode(32, "key", context, 255, out), 268);
  EXPECT_EQ(HkdfLabelEncode(32, "key", context, 256, out), 0);
  EXPECT_EQ(HkdfLabelEncode(32, "key", context, -1, out), 0);
}

// Walks the schedule in its required order: early secret, handshake secret, master secret, each
// feeding the next. Traffic secrets branch off with the transcript hash of their stage, so a wrong
// early step would show up in the later comparisons as well.
TEST(TlsKeySchedule, Rfc8448FullHandshake) {
  u8 early[32], hs[32], c[32], s[32], master[32];
  EarlySecretSha256(nullptr, 0, early);
  EXPECT_EQ(ToHex(early, 32), "33ad0a1c607ec03b09e6cd9893680ce210adf300aa1f2660e1b22e10f170f92a");
  Bytes shared = FromHex(kShared), helloHash = FromHex(kHelloHash);
  HandshakeSecretSha256(early, shared.data(), 32, hs);
  EXPECT_EQ(ToHex(hs, 32), kHandshakeSecret);
  ASSERT_TRUE(DeriveSecretSha256(hs, "c hs traffic", helloHash.data(), 32, c));
  ASSERT_TRUE(DeriveSecretSha256(hs, "s hs traffic", helloHash.data(), 32, s));
  EXPECT_EQ(ToHex(c, 32), kClientHs);
  EXPECT_EQ(ToHex(s, 32), kServerHs);
  u8 key[16], iv[12];
  ASSERT_TRUE(TrafficKeyIvSha256(s, 16, key, iv));
  EXPECT_EQ(ToHex(key, 16), "3fce516009c21727d0f2e4e86ee403bc");
  EXPECT_EQ(ToHex(iv, 12), "5d313eb2671276ee13000b30");
  EXPECT_FALSE(TrafficKeyIvSha256(s, 0, key, iv));

  MasterSecretSha256(hs, master);
  EXPECT_EQ(ToHex(master, 32), kMaster);
  Bytes sf = FromHex(kServerFinishedHash), cf = FromHex(kClientFinishedHash);
  u8 cap[32], sap[32], res[32], psk[32];
  ASSERT_TRUE(DeriveSecretSha256(master, "c ap traffic", sf.data(), 32, cap));
  ASSERT_TRUE(DeriveSecretSha256(master, "s ap traffic", sf.data(), 32, sap));
  EXPECT_EQ(ToHex(cap, 32), "9e40646ce79a7f9dc05af8889bce6552875afa0b06df0087f792ebb7c17504a5");
  EXPECT_EQ(ToHex(sap, 32), "a11af9f05531f856ad47116b45a950328204b4f44bfb6b3a4b4f1f3fcb631643");
  ASSERT_TRUE(TrafficKeyIvSha256(sap, 16, key, iv));
  EXPECT_EQ(ToHex(key, 16), "9f02283b6c9c07efc26bb9f2ac92e356");
  // The resumption secret takes the hash that runs through the client's Finished, one message
  // later than the application secrets above.
  ASSERT_TRUE(ResumptionMasterSecretSha256(master, cf.data(), res));
  EXPECT_EQ(ToHex(res, 32), "7df235f2031d2a051287d02b0241b0bfdaf86cc856231f2d5aba46c434ec196c");
  const u8 nonce[2] = {0, 0};
  ASSERT_TRUE(ResumptionPskSha256(res, nonce, 2, psk));
  EXPECT_EQ(ToHex(psk, 32), "4ecd0eb6ec3b4d87f5d6028f922ca4c5851a277fd41311c9e62d2c9492e1c4f3");
}

TEST(TlsKeySchedule, BinderLabelsAndSha384Twins) {
  u8 early[32], ext[32], res[32];
  EarlySecretSha256(nullptr, 0, early);
  ASSERT_TRUE(BinderKeySha256(early, true, ext));
  ASSERT_TRUE(BinderKeySha256(early, false, res));
  u8 empty[32];
  u8 byLabel[32];
  Sha256Digest(nullptr, 0, empty);
  // Rebuilds the binder key from its label and the hash of an empty transcript, which ties the
  // false flag to "res binder". The inequality below shows that the flag really selects another
  // label.
  ASSERT_EQ(HkdfExpandLabelSha256(early, "res binder", empty, 32, byLabel, 32), 32);
  EXPECT_EQ(0, memcmp(res, byLabel, 32));
  EXPECT_NE(0, memcmp(res, ext, 32));

  u8 e384[48];
  Sha384OfEmpty(e384);
  EXPECT_EQ(ToHex(e384, 48),
            "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b");
  u8 early384[48], again[48];
  EarlySecretSha384(nullptr, 0, early384);
  u8 zeros[48] = {};
  // The SHA-384 early secret is compared with a direct extract whose salt and input are both 48
  // bytes, the length of that hash.
  HkdfExtractSha384(zeros, 48, zeros, 48, again);
  EXPECT_EQ(0, memcmp(early384, again, 48));
}

// The client Finished of the trace, sealed as the trace shows and opened back.
TEST(TlsRecord, Rfc8448ClientFinishedRecord) {
  // One secret serves two purposes here: the record key and IV, and the Finished MAC over the
  // transcript up to the server's Finished.
  Bytes c = FromHex(kClientHs), sf = FromHex(kServerFinishedHash);
  u8 key[16], iv[12], verify[32];
  ASSERT_TRUE(TrafficKeyIvSha256(c.data(), 16, key, iv));
  ASSERT_TRUE(FinishedVerifyDataSha256(c.data(), sf.data(), verify));
  EXPECT_EQ(ToHex(verify, 32), "a8ec436d677634ae525ac1fcebe11a039ec17694fac6e98527b642f2edd5ce61");
  EXPECT_TRUE(FinishedCheckSha256(c.data(), sf.data(), verify, 32));
  EXPECT_FALSE(FinishedCheckSha256(c.data(), sf.data(), verify, 31));
  // Flipping a bit in the last byte shows that the comparison reaches the end. It is flipped back
  // below because verify becomes the message body.
  verify[31] ^= 1;
  EXPECT_FALSE(FinishedCheckSha256(c.data(), sf.data(), verify, 32));
  verify[31] ^= 1;

  // Handshake header: type 20 (Finished) and a 3-byte length of 32, so the message is 4 + 32 = 36
  // bytes.
  u8 message[36] = {20, 0, 0, 32};
  memcpy(message + 4, verify, 32);
  u8 record[64];
  i32 n = 0;
  // The outer header shows type 23, while the real type 22 is encrypted after the message. Its
  // length 0x35 is 53 = 36 + 1 type byte + 16 tag bytes, making a 58-byte record.
  ASSERT_TRUE(AesGcmSealRecord128(key, iv, 0, 22, message, 36, record, &n));
  EXPECT_EQ(ToHex(record, static_cast<size_t>(n)),
            "170303003575ec4dc238cce60b298044a71e219c56cc77b0517fe9b93c7a4bfc44d87f38f80338ac98fc46deb384bd1cae"
            "acab6867d726c40546");
  std::vector<u8> content(16384);
  i32 length = 0;
  u8 type = 0;
  ASSERT_TRUE(AesGcmOpenRecord128(key, iv, 0, record, n, content.data(), &length, &type));
  EXPECT_EQ(type, 22);
  ASSERT_EQ(length, 36);
  EXPECT_EQ(0, memcmp(content.data(), message, 36));
  EXPECT_FALSE(AesGcmOpenRecord128(key, iv, 1, record, n, content.data(), &length, &type));  // wrong sequence
}

// The sequence number is XORed, big-endian, into the last 8 bytes of the IV. Bit 56 therefore
// lands in byte 4, and the first four bytes never change.
TEST(TlsRecord, NonceBytes) {
  u8 iv[12] = {}, nonce[12];
  RecordNonce(iv, 1, nonce);
  EXPECT_EQ(ToHex(nonce, 12), "000000000000000000000001");
  RecordNonce(iv, 1ull << 56, nonce);
  EXPECT_EQ(ToHex(nonce, 12), "000000000100000000000000");
}

// Inner plaintexts built by hand (content, type, padding) and sealed with the raw AEAD, so that open's
// rules on type, padding and size are checked whatever the sealer allows.
class InnerPlaintext : public ::testing::Test {
 protected:
  u8 key[32] = {1, 2, 3};
  u8 iv[12] = {9};
  // Seals inner as given under sequence 5, which Open must also use. The five header bytes are
  // authenticated as additional data, so they have to be complete before the seal call. The length
  // field counts the tag: a single inner byte gives 17.
  std::vector<u8> Record(const std::vector<u8>& inner) {
    i32 l = static_cast<i32>(inner.size()) + 16;
    std::vector<u8> out(5 + inner.size() + 16);
    out[0] = 23;
    out[1] = out[2] = 3;
    out[3] = static_cast<u8>(l >> 8);
    out[4] = static_cast<u8>(l);
    u8 nonce[12];
    RecordNonce(iv, 5, nonce);
    EXPECT_EQ(ChaChaPolySeal(key, nonce, out.data(), 5, inner.data(), static_cast<i32>(inner.size()), out.data() + 5,
                             out.data() + 5 + inner.size()),
              1);
    return out;
  }
  bool Open(const std::vector<u8>& record, i32* length, u8* type) {
    // Holds exactly the largest permitted content. The bytes are dropped on return; callers see
    // only length and type.
    std::vector<u8> content(16384);
    return ChaChaOpenRecord(key, iv, 5, record.data(), static_cast<i32>(record.size()), content.data(), length, type);
  }
};

TEST_F(InnerPlaintext, TypesPaddingAndLimits) {
  i32 length = -1;
  u8 type = 0;
  std::vector<u8> r = Record({23});  // only the type: empty content, L = 17
  ASSERT_EQ(r.size(), 22u);
  ASSERT_TRUE(Open(r, &length, &type));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(type, 23);
  // Open finds the type by skipping zeros from the end: three padding bytes go, 22 is the type,
  // and two bytes of content remain.
  ASSERT_TRUE(Open(Record({'a', 'b', 22, 0, 0, 0}), &length, &type));
  EXPECT_EQ(length, 2);
  EXPECT_EQ(type, 22);
  EXPECT_FALSE(Open(Record({0, 0, 0}), &length, &type));  // only zeros
  // 20 and 24 lie just outside the accepted range of alert, handshake and application data, 21 to
  // 23.
  for (u8 bad : {20, 24}) EXPECT_FALSE(Open(Record({'x', bad}), &length, &type)) << int(bad);

  std::vector<u8> big(16384, 'z');
  big.push_back(23);
  // One padding byte makes the inner plaintext 16386 bytes, but the limit applies to the content
  // alone, which is exactly 16384.
  big.push_back(0);
  ASSERT_TRUE(Open(Record(big), &length, &type));
  EXPECT_EQ(length, 16384);
  std::vector<u8> over(16385, 'z');
  over.push_back(23);
  EXPECT_FALSE(Open(Record(over), &length, &type));  // valid tag, content too long

  // Our own sealer round-trips through open.
  std::vector<u8> sealed(16384 + 22);
  i32 n = 0;
  ASSERT_TRUE(ChaChaSealRecord(key, iv, 5, 21, big.data(), 16384, sealed.data(), &n));
  // Open takes the record length from the vector's size, so it must match what the sealer
  // reported.
  sealed.resize(static_cast<size_t>(n));
  ASSERT_TRUE(Open(sealed, &length, &type));
  EXPECT_EQ(type, 21);
  EXPECT_FALSE(ChaChaSealRecord(key, iv, 5, 21, big.data(), 16385, sealed.data(), &n));
}

TEST_F(InnerPlaintext, HeaderRulesBeforeDecryption) {
  i32 length;
  u8 type;
  std::vector<u8> r = Record({'h', 'i', 23});
  std::vector<u8> wrongType = r;
  wrongType[0] = 22;
  EXPECT_FALSE(Open(wrongType, &length, &type));
  // The header still announces 19 bytes (3 inner and 16 tag) while only 18 follow.
  std::vector<u8> truncated(r.begin(), r.end() - 1);
  EXPECT_FALSE(Open(truncated, &length, &type));
  // L = 16641 is refused from the header alone.
  std::vector<u8> huge(16641 + 5, 0);
  huge[0] = 23;
  huge[1] = huge[2] = 3;
  // The limit is 16384 + 256 = 16640, so this is one too many. 16641 is 0x4101, stored as 0x41 and
  // 0x01, and agrees with the buffer size, leaving the limit as the broken length rule.
  huge[3] = 16641 >> 8;
  huge[4] = 16641 & 0xFF;
  EXPECT_FALSE(Open(huge, &length, &type));
}

TEST(TlsRecord, CertVerifyContentAndRsaFloor) {
  u8 hash[32] = {};
  u8 out[200];
  // 64 spaces, the 33-character context string, a zero separator and the 32-byte hash make 130
  // bytes; a capacity one byte smaller gives -1.
  EXPECT_EQ(ServerCertVerifyContent(hash, 32, out, 130), 130);
  EXPECT_EQ(ServerCertVerifyContent(hash, 32, out, 129), -1);
  EXPECT_EQ(0, memcmp(out + 64, "TLS 1.3, server CertificateVerify\0", 34));
  // The floor is 2048 bits, counted from the highest set bit and not from the byte length.
  // Clearing the top bit of 256 bytes leaves 2047, while a leading zero byte, as in the 257-byte
  // case, adds nothing and does no harm.
  std::vector<u8> modulus(256, 0xFF);
  EXPECT_TRUE(TlsRsaModulusStrong(modulus.data(), 256));
  modulus[0] = 0x7F;  // 2047 bits
  EXPECT_FALSE(TlsRsaModulusStrong(modulus.data(), 256));
  std::vector<u8> padded(257, 0xFF);
  padded[0] = 0;
  EXPECT_TRUE(TlsRsaModulusStrong(padded.data(), 257));
}

}  // namespace
