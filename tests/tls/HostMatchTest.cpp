#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "TestBytes.h"
#include "tls/DerBuild.h"
#include "tls/NHostMatch.h"
#include "tls/data/CertFixtures.h"

namespace {

const NCertFixture& Fixture(const char* name) {
  for (const NCertFixture& f : kCertFixtures)
    if (strcmp(f.name, name) == 0) return f;
  ADD_FAILURE() << name;
  return kCertFixtures[0];
}

bool Verify(const Bytes& cert, const std::string& host) {
  return VerifyHostname(cert.data(), static_cast<i32>(cert.size()), host.data(), static_cast<i32>(host.size()));
}

Bytes CertWithNames(std::initializer_list<Bytes> names) {
  CertParts parts;
  parts.extensions = Seq({SanExtension(names)});
  return MakeCert(parts);
}

Bytes Dns(const std::string& s) { return Tlv(0x82, Text(s)); }

// One dNSName entry against one host: a wildcard is exactly one whole, non-empty leftmost label with at
// least two labels after it; only ASCII letters fold.
TEST(HostMatch, NameEntries) {
  struct Case {
    const char* entry;
    const char* host;
    bool want;
  };
  const Case cases[] = {
      {"*.b.c", "a.b.c", true},   {"*.b.c", "A.B.C", true},     {"*.b.c", "b.c", false},
      {"*.b.c", "x.a.b.c", false}, {"*.b.c", ".b.c", false},    {"*.b.c", "*.b.c", false},
      {"*.c", "b.c", false},      {"*.b..c", "a.b..c", false},  {"*.b.c.", "a.b.c.", false},
      {"f*.b.c", "f.b.c", false}, {"f*.b.c", "fa.b.c", false},  {"*x.b.c", "ax.b.c", false},
      {"*.*.c", "a.b.c", false},  {"a.b.c", "a.b.c.", false},   {"a.b.c", "A.b.C", true},
      {"a.b.c", "a.b.cd", false}, {"\xC3\x89.b.c", "\xC3\xA9.b.c", false},
      {"a.b.c", "a*b.c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Verify(CertWithNames({Dns(c.entry)}), c.host), c.want) << c.entry << " " << c.host;
}

// Hosts against a server certificate issued by openssl with names of each kind.
TEST(HostMatch, OpensslLeafNamesAndAddresses) {
  const NCertFixture& f = Fixture("leaf-p256");
  Bytes leaf(f.der, f.der + f.length);
  struct Case {
    const char* host;
    bool want;
  };
  const Case cases[] = {
      {"www.example.test", true}, {"WWW.Example.TEST", true}, {"a.wild.example.test", true},
      {"wild.example.test", false}, {"example.test", false},  {"192.0.2.1", true},
      {"192.000.002.001", true},  {"192.0.2.2", false},       {"[2001:db8::1]", true},
      {"2001:db8::1", true},      {"[2001:DB8:0:0:0:0:0:1]", true}, {"[2001:db8::2]", false},
      {"192.0.2.7", false},  // 192.0.2.7 is there as a dNSName only
      {"1.2.3", false},           {"[abc", false},
      {"www.example.test.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Verify(leaf, c.host), c.want) << c.host;
}

TEST(HostMatch, AddressEntriesAndTheirTextForm) {
  // An address host matches iPAddress entries alone: a dNSName spelling the same address, with or
  // without brackets, names nothing.
  struct Case {
    Bytes entry;
    const char* host;
    bool want;
  };
  const Bytes v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Case cases[] = {
      {Dns("[2001:db8::1]"), "[2001:db8::1]", false}, {Dns("2001:db8::1"), "[2001:db8::1]", false},
      {Dns("2001:db8::1"), "2001:db8::1", false},     {Dns("10.0.0.1"), "10.0.0.1", false},
      {Tlv(0x87, v6), "[2001:db8::1]", true},         {Tlv(0x87, {10, 0, 0, 1}), "10.0.0.1", true},
      {Tlv(0x87, {10, 0, 0, 1}), "10.000.000.001", true},
      // Spellings that resolvers read as an address of their own: neither a name nor this address.
      {Tlv(0x87, {10, 0, 0, 1}), "010.0.0.1", false},  // octal 8.0.0.1 to some
      {Tlv(0x87, {10, 0, 0, 1}), "10.0.0.09", false},
      {Tlv(0x87, {10, 0, 0, 1}), "[10.0.0.1]", false},
      {Dns("127.1"), "127.1", false},
      {Dns("0x7f.0.0.1"), "0x7f.0.0.1", false},
      {Dns("2130706433"), "2130706433", false},
      {Dns("127.0.0.1."), "127.0.0.1.", false},
      {Dns("a.0x1F"), "a.0x1F", false},
      {Dns("fe80::1%1"), "fe80::1%1", false},
      {Dns("a.b.c1"), "a.b.c1", true},  // a last label with a letter is a name
      {Dns("1.b.c"), "1.b.c", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Verify(CertWithNames({c.entry}), c.host), c.want) << ToHex(c.entry) << " " << c.host;
  EXPECT_TRUE(Verify(CertWithNames({Dns("10.0.0.1"), Tlv(0x87, {10, 0, 0, 1})}), "10.0.0.1"));
  EXPECT_FALSE(Verify(CertWithNames({Tlv(0x87, {10, 0, 0, 1})}), "[10.0.0.1"));
  // An address with a mask belongs in name constraints: it spoils the list for every address host, but a
  // name host does not look at it.
  const NCertFixture& mask = Fixture("ip-with-mask");
  EXPECT_FALSE(VerifyHostname(mask.der, mask.length, "192.0.2.1", 9));
  Bytes masked = CertWithNames({Tlv(0x87, {192, 0, 2, 0, 255, 255, 255, 0}), Tlv(0x87, {192, 0, 2, 1}), Dns("x.test")});
  EXPECT_FALSE(Verify(masked, "192.0.2.1"));
  EXPECT_TRUE(Verify(masked, "x.test"));
}

TEST(HostMatch, NoSubjectAltNameOrMalformedNamesMatchNothing) {
  const NCertFixture& cn = Fixture("cn-only");
  EXPECT_FALSE(VerifyHostname(cn.der, cn.length, "cn.example.test", 15));
  EXPECT_FALSE(Verify(CertWithNames({}), "a.b.c"));
  // A malformed entry ends the scan even when a good one follows.
  Bytes bad = CertWithNames({Bytes{0x82, 0x81, 0x05, 'a', 'b', 'c', 'd', 'e'}, Dns("a.b.c")});
  EXPECT_FALSE(Verify(bad, "a.b.c"));
  Bytes good = CertWithNames({Dns("a.b.c")});
  EXPECT_FALSE(VerifyHostname(good.data(), static_cast<i32>(good.size()), "a.b.c", 0));
  EXPECT_FALSE(VerifyHostname(good.data(), static_cast<i32>(good.size()), nullptr, 5));
  // A critical flag on the extension is stepped over.
  CertParts critical;
  critical.extensions = Seq({Extension({0x55, 0x1D, 0x11}, true, Tlv(0x30, Dns("a.b.c")))});
  EXPECT_TRUE(Verify(MakeCert(critical), "a.b.c"));
}

TEST(HostParse, IPv4) {
  struct Case {
    const char* text;
    const char* want;  // null: refused
  };
  const Case cases[] = {
      {"192.0.2.1", "c0000201"}, {"010.0.0.255", "0a0000ff"}, {"0.0.0.0", "00000000"},
      {"1.2.3", nullptr},        {"1.2.3.4.5", nullptr},      {"1..3.4", nullptr},
      {"256.0.0.1", nullptr},    {"1.2.3.0004", nullptr},     {"1.2.3.4.", nullptr},
      {"", nullptr},             {"1.2.3.a", nullptr},        {" 1.2.3.4", nullptr},
  };
  for (const Case& c : cases) {
    u8 out[4];
    bool ok = HostParseIPv4(c.text, static_cast<i32>(strlen(c.text)), out);
    EXPECT_EQ(ok, c.want != nullptr) << c.text;
    if (ok && c.want) {
      EXPECT_EQ(ToHex(out, 4), c.want) << c.text;
    }
  }
}

TEST(HostParse, IPv6) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"::", "00000000000000000000000000000000"},
      {"::1", "00000000000000000000000000000001"},
      {"1::", "00010000000000000000000000000000"},
      {"2001:DB8::aB:1", "20010db8000000000000000000ab0001"},
      {"::ffff:192.0.2.1", "00000000000000000000ffffc0000201"},
      {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
      {"1:2:3:4:5:6:7::8", "00010002000300040005000600070008"},
      {"1:2:3:4:5:6:7:8::", "00010002000300040005000600070008"},
      {"1:2:3:4:5:6:1.2.3.4", "00010002000300040005000601020304"},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1::2::3", nullptr},
      {"fe80::1%1", nullptr},
      {":1::", nullptr},
      {"1::2:", nullptr},
      {":::", nullptr},
      {"1:2", nullptr},
      {"12345::", nullptr},
      {"::1.2.3.4:5", nullptr},
      {"::1.2.3", nullptr},
      {"", nullptr},
      {":", nullptr},
  };
  for (const Case& c : cases) {
    u8 out[16];
    bool ok = HostParseIPv6(c.text, static_cast<i32>(strlen(c.text)), out);
    EXPECT_EQ(ok, c.want != nullptr) << c.text;
    if (ok && c.want) {
      EXPECT_EQ(ToHex(out, 16), c.want) << c.text;
    }
  }
}

}  // namespace
