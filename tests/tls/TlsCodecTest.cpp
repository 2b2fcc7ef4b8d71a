// Handshake message and extension writers and readers: exact layouts of what the client sends, and the
// readers' refusals of malformed server messages.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "TestBytes.h"
#include "tls/NTlsCodec.h"

namespace {

using Bytes = std::vector<u8>;

// Extension types of a ClientHello message in order, with their body lengths.
std::vector<std::pair<u32, u32>> Extensions(const u8* message, i32 length) {
  std::vector<std::pair<u32, u32>> out;
  // The fixed start is 4 bytes of handshake header, 2 of version and 32 of random, so p lands at
  // offset 38, on the length byte of the session id.
  const u8* p = message + 4 + 2 + 32;
  // Session id, cipher suites and compression methods are skipped in wire order. Their length
  // prefixes take one, two and one bytes, which is why the added constant differs.
  p += 1 + p[0];
  p += 2 + TlsGet16(p);
  p += 1 + p[0];
  u32 total = TlsGet16(p);
  p += 2;
  const u8* end = p + total;
  // The extension block has to be the last thing in the message, so its own length and the message
  // length must lead to the same address.
  EXPECT_EQ(end, message + length);
  while (p < end) {
    out.push_back({TlsGet16(p), TlsGet16(p + 2)});
    p += 4 + TlsGet16(p + 2);
  }
  return out;
}

TEST(TlsCodec, ClientHelloLayout) {
  u8 x[32] = {1}, p256[32] = {2}, random[32] = {3}, hybrid[1216] = {4};
  std::vector<u8> out(4096);
  i32 n = BuildClientHello13(x, p256, random, out.data(), 4096, "abcdefghijklmno", nullptr, 0, nullptr, 0, hybrid);
  // A refusal is -1, which must stop the case here, before Extensions walks a buffer that holds no
  // message.
  ASSERT_GT(n, 0);
  EXPECT_EQ(out[0], 1);
  // The 24-bit length counts only what follows the 4-byte header.
  EXPECT_EQ(static_cast<i32>(TlsGet24(&out[1])), n - 4);
  auto ext = Extensions(out.data(), n);
  ASSERT_EQ(ext.size(), 5u);
  // supported_versions 7, supported_groups 12, signature_algorithms 20, key_share 1331, server_name 24
  const u32 kWant[5][2] = {{43, 3}, {10, 8}, {13, 16}, {51, 1327}, {0, 20}};
  // Body lengths follow from the contents: key_share is 2 + (4 + 1216) + (4 + 32) + (4 + 65) =
  // 1327 for the hybrid, X25519 and uncompressed P-256 shares, and server_name is 5 bytes of
  // framing plus the 15 letters. The comparison also fixes the order of the extensions.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ext[i], std::make_pair(kWant[i][0], kWant[i][1])) << i;

  // Without the hybrid share two groups; a 300-byte name goes out as its first 255 bytes.
  std::string longName(300, 'n');
  u8 block[9];
  ASSERT_EQ(BuildStatusRequestExtension(block, 9), 9);
  n = BuildClientHello13(x, p256, random, out.data(), 4096, longName.c_str(), block, 9, nullptr, 0, nullptr);
  ext = Extensions(out.data(), n);
  ASSERT_EQ(ext.size(), 6u);
  // Two groups of 2 bytes after a 2-byte list length; with the hybrid group it was 8.
  EXPECT_EQ(ext[1].second, 6u);
  // 255 name bytes plus the same 5 of framing. The caller's block comes after server_name, as the
  // last extension.
  EXPECT_EQ(ext[4], std::make_pair(0u, 260u));
  EXPECT_EQ(ext[5], std::make_pair(5u, 5u));
  // Too little room, too many suites.
  EXPECT_EQ(BuildClientHello13(x, p256, random, out.data(), 200, "h", nullptr, 0, nullptr, 0, nullptr), -1);
  // The buffer is back to 4096 bytes, so the refusal below comes from the count of 17 and not from
  // lack of room.
  u16 suites[17] = {};
  EXPECT_EQ(BuildClientHello13(x, p256, random, out.data(), 4096, "h", nullptr, 0, suites, 17, nullptr), -1);
}

TEST(TlsCodec, CallerBlockExtensions) {
  const char* names[] = {"h2", "http/1.1"};
  const i32 lengths[] = {2, 8};
  u8 out[64];
  ASSERT_EQ(BuildAlpnExtension(names, lengths, 2, out, 64), 18);
  // Type 0x0010, body 14, list 12, then each name behind its one-byte length: 3 + 9 = 12. With the
  // 4-byte header that makes 18, so a capacity of 17 is one byte short.
  EXPECT_EQ(ToHex(out, 18), "0010000e000c02683208687474702f312e31");
  EXPECT_EQ(BuildAlpnExtension(names, lengths, 2, out, 17), -1);

  const u8 id[5] = {1, 2, 3, 4, 5};
  const u8* ids[] = {id};
  const i32 idLengths[] = {5};
  const u32 ages[] = {0x01020304};
  i32 binderOffset = 0;
  u8 psk[128];
  i32 n = BuildPreSharedKeyExtension(ids, idLengths, ages, 1, 32, psk, sizeof(psk), &binderOffset);
  // Header 4, identity list length 2, one identity of 2 + 5 + 4 bytes (length, id, age), binder
  // list length 2, and one binder of 1 + 32 bytes: 52 in all.
  ASSERT_EQ(n, 4 + 2 + 11 + 2 + 33);
  EXPECT_EQ(ToHex(psk, 19), "00290030000b0005010203040501020304" "0021");
  // The offset is that of the binder's length byte, just past the 2-byte binder list length; the
  // binder value itself starts one byte later.
  EXPECT_EQ(binderOffset, 19);
  EXPECT_EQ(psk[19], 32);
  // A binder is a hash output, and no TLS 1.3 suite has a 31-byte hash.
  EXPECT_EQ(BuildPreSharedKeyExtension(ids, idLengths, ages, 1, 31, psk, sizeof(psk), &binderOffset), -1);
  const u8 modes[1] = {1};
  // The capacity equals the size of the extension, so an exact fit must be accepted.
  EXPECT_EQ(BuildPskModesExtension(modes, 1, out, 6), 6);
  EXPECT_EQ(ToHex(out, 6), "002d00020101");
}

// Builds the message body without its 4-byte handshake header, which is the form ParseServerHello
// and FindServerHelloExtension are given here.
Bytes ServerHello(const std::string& sessionId, u8 compression, u16 version, bool share) {
  Bytes b = {3, 3};
  b.insert(b.end(), 32, 0x11);
  b.push_back(static_cast<u8>(sessionId.size()));
  b.insert(b.end(), sessionId.begin(), sessionId.end());
  b.insert(b.end(), {0x13, 0x01, compression});
  // The negotiated version travels in extension 43, while the version field at the front stays
  // 0x0303. The version argument therefore changes only what this extension selects.
  Bytes ext = {0, 43, 0, 2, static_cast<u8>(version >> 8), static_cast<u8>(version)};
  if (share) {
    // The body of 36 is group 2, key length 2 and a 32-byte key. With the share the extension
    // block grows from 6 to 46 bytes.
    ext.insert(ext.end(), {0, 51, 0, 36, 0, 0x1D, 0, 32});
    ext.insert(ext.end(), 32, 0x22);
  }
  b.push_back(static_cast<u8>(ext.size() >> 8));
  b.push_back(static_cast<u8>(ext.size()));
  b.insert(b.end(), ext.begin(), ext.end());
  return b;
}

TEST(TlsCodec, ServerHelloRules) {
  struct Case {
    Bytes body;
    bool ok;
  };
  const Case kCases[] = {
      {ServerHello("", 0, 0x0304, true), true},
      {ServerHello(std::string(32, 'x'), 0, 0x0304, true), true},
      {ServerHello(std::string(33, 'x'), 0, 0x0304, true), false},
      {ServerHello("", 1, 0x0304, true), false},
      {ServerHello("", 0, 0x0303, true), false},
      {ServerHello("", 0, 0x0304, false), false},  // a HelloRetryRequest-like answer without a share
  };
  for (const Case& c : kCases) {
    u8 random[32], share[64];
    u16 suite = 0, group = 0, version = 0;
    i32 shareLength = 0;
    EXPECT_EQ(ParseServerHello(c.body.data(), static_cast<i32>(c.body.size()), random, &suite, &group, share, 64,
                               &shareLength, &version),
              c.ok)
        << ToHex(c.body);
    // Outputs are compared only for accepted messages; the test asks nothing of their values after
    // a refusal.
    if (c.ok) {
      EXPECT_EQ(suite, 0x1301);
      EXPECT_EQ(group, 0x1D);
      EXPECT_EQ(shareLength, 32);
    }
  }
  Bytes b = ServerHello("", 0, 0x0304, true);
  const u8* value;
  i32 valueLength;
  ASSERT_TRUE(FindServerHelloExtension(b.data(), static_cast<i32>(b.size()), 43, &value, &valueLength));
  EXPECT_EQ(valueLength, 2);
  // The body carries only extensions 43 and 51, so a lookup of 41 has to report absence.
  EXPECT_FALSE(FindServerHelloExtension(b.data(), static_cast<i32>(b.size()), 41, &value, &valueLength));
}

TEST(TlsCodec, SmallServerMessages) {
  // Starts at a value no KeyUpdate can carry, so the check for 1 shows that the parser wrote it.
  u8 request = 9;
  const u8 one[1] = {1}, two[1] = {2}, twoBytes[2] = {0, 0};
  EXPECT_TRUE(ParseKeyUpdate(one, 1, &request));
  EXPECT_EQ(request, 1);
  // Only 0 and 1 are defined, so 2 is refused. The next body holds valid values but is refused for
  // being two bytes long.
  EXPECT_FALSE(ParseKeyUpdate(two, 1, &request));
  EXPECT_FALSE(ParseKeyUpdate(twoBytes, 2, &request));

  // lifetime, age_add, nonce "\x00\x01", ticket "T", no extensions
  Bytes ticket = FromHex("0000012c" "01020304" "020001" "000154" "0000");
  u32 lifetime, ageAdd;
  const u8 *nonce, *t;
  i32 nonceLength, ticketLength;
  ASSERT_TRUE(ParseNewSessionTicket(ticket.data(), static_cast<i32>(ticket.size()), &lifetime, &ageAdd, &nonce,
                                    &nonceLength, &t, &ticketLength));
  EXPECT_EQ(lifetime, 300u);
  EXPECT_EQ(ageAdd, 0x01020304u);
  EXPECT_EQ(ticketLength, 1);
  Bytes trailing = ticket;
  trailing.push_back(0);
  // The fields must use up the whole body: one byte after the empty extension list is enough for a
  // refusal.
  EXPECT_FALSE(ParseNewSessionTicket(trailing.data(), static_cast<i32>(trailing.size()), &lifetime, &ageAdd, &nonce,
                                     &nonceLength, &t, &ticketLength));
  // Same message with a ticket length of zero, which is refused because an empty ticket could not
  // be offered later.
  Bytes empty = FromHex("0000012c" "01020304" "020001" "0000" "0000");
  EXPECT_FALSE(ParseNewSessionTicket(empty.data(), static_cast<i32>(empty.size()), &lifetime, &ageAdd, &nonce,
                                     &nonceLength, &t, &ticketLength));

  // CertificateRequest: context "c", signature_algorithms {0x0804, 0x0403}.
  Bytes cr = FromHex("0163" "000a" "000d0006" "000408040403");
  const u8 *context, *schemes;
  i32 contextLength, schemeCount;
  ASSERT_TRUE(ParseCertificateRequest(cr.data(), static_cast<i32>(cr.size()), &context, &contextLength, &schemes,
                                      &schemeCount));
  // The count is in schemes, not bytes. The pointer refers to the big-endian wire data, so the
  // second scheme is read at byte offset 2.
  EXPECT_EQ(schemeCount, 2);
  EXPECT_EQ(TlsGet16(schemes + 2), 0x0403u);
  cr[5] = 5;  // odd list length
  EXPECT_FALSE(ParseCertificateRequest(cr.data(), static_cast<i32>(cr.size()), &context, &contextLength, &schemes,
                                       &schemeCount));
}

TEST(TlsCodec, CertificateBodyRoundTripAndStaple) {
  const u8 leaf[3] = {0x30, 1, 0}, issuer[4] = {0x30, 2, 0, 0};
  const u8* certs[] = {leaf, issuer};
  const i32 lengths[] = {3, 4};
  u8 body[64];
  i32 n = BuildCertificateBody(nullptr, 0, certs, lengths, 2, body, sizeof(body));
  // An empty context takes 1 byte and the list length 3. Each certificate adds a 3-byte length and
  // a 2-byte empty extension list, giving 3 + 3 + 2 = 8 and 3 + 4 + 2 = 9.
  ASSERT_EQ(n, 1 + 3 + 8 + 9);
  std::vector<i32> seen;
  ASSERT_TRUE(WalkCertificateList(
      body, n,
      [](const u8*, i32 length, void* user, i32) {
        static_cast<std::vector<i32>*>(user)->push_back(length);
        return true;
      },
      &seen));
  EXPECT_EQ(seen, (std::vector<i32>{3, 4}));
  // The list length still says 17 while only 16 bytes follow it.
  EXPECT_FALSE(WalkCertificateList(body, n - 1, nullptr, nullptr));

  // The same leaf with a stapled status_request: type 1, a 2-byte response.
  Bytes stapled = FromHex("00" "00001b" "000003300100" "000a" "00050006" "01000002abcd" "000004300200000000");
  const u8 *response, *is;
  i32 responseLength, issuerLength;
  ASSERT_TRUE(FindStapledOcsp(stapled.data(), static_cast<i32>(stapled.size()), &response, &responseLength, &is,
                              &issuerLength));
  // The response starts after the status type and its 3-byte length, so the first byte seen is
  // 0xAB. The issuer is the second certificate of the list.
  EXPECT_EQ(responseLength, 2);
  EXPECT_EQ(response[0], 0xAB);
  EXPECT_EQ(issuerLength, 4);
}

}  // namespace
