// dNSName and iPAddress name constraints against subjectAltName lists, and which constraints are taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestBytes.h"
#include "tls/CertForge.h"
#include "tls/NNameConstraints.h"

namespace {

Bytes Names(std::initializer_list<Bytes> names) { return Cat(names); }

bool Allows(const Bytes& constraints, const Bytes& names) {
  i32 budget = kNameConstraintBudget;
  return NameConstraintsAllowNames(constraints.data(), static_cast<i32>(constraints.size()), names.data(),
                                   static_cast<i32>(names.size()), &budget);
}

const Bytes kV4 = {192, 0, 2, 0, 255, 255, 255, 0};  // 192.0.2.0/24
const Bytes kV6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                   0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // 2001:db8::/32

TEST(NameConstraints, DnsSubtrees) {
  struct Case {
    const char* permitted;  // null: no permitted dNSName subtree
    const char* excluded;   // null: none excluded
    const char* name;
    bool want;
  };
  const Case cases[] = {
      {"example.test", nullptr, "example.test", true},
      {"example.test", nullptr, "www.example.test", true},
      {"example.test", nullptr, "a.b.example.test", true},
      {"example.test", nullptr, "badexample.test", false},  // whole labels only
      {"example.test", nullptr, "example.test.evil", false},
      {"example.test", nullptr, "other.test", false},
      {"EXAMPLE.test", nullptr, "www.Example.TEST", true},
      {".example.test", nullptr, "www.example.test", false},  // a leading period is no dNSName subtree
      {"", nullptr, "anything.test", true},                   // an empty subtree holds every name
      {"example.test", nullptr, "*.example.test", true},
      {"www.example.test", nullptr, "*.example.test", false},  // the wildcard reaches beyond it
      {nullptr, "bad.example.test", "www.bad.example.test", false},
      {nullptr, "bad.example.test", "bad.example.test", false},
      {nullptr, "bad.example.test", "good.example.test", true},
      {nullptr, "bad.example.test", "notbad.example.test", true},
      {nullptr, "www.example.test", "*.example.test", false},  // "*.example.test" stands for www too
      {nullptr, "a.www.example.test", "*.example.test", true},
      {nullptr, ".example.test", "*.example.test", false},
      {nullptr, "example.test", "*.test", false},
      {nullptr, "other.test", "*.example.test", true},
      {"example.test", "bad.example.test", "x.bad.example.test", false},
      {"example.test", "bad.example.test", "x.good.example.test", true},
      // A final dot marks the same name as absolute, on either side.
      {nullptr, "bad.example.test", "www.bad.example.test.", false},
      {nullptr, "bad.example.test", "bad.example.test..", false},
      {nullptr, "bad.example.test.", "www.bad.example.test", false},
      {nullptr, "example.test", "*.example.test.", false},
      {"example.test", nullptr, "www.example.test.", true},
      {"example.test.", nullptr, "www.example.test", true},
      {"example.test", nullptr, "www.other.test.", false},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> permitted, excluded;
    if (c.permitted) permitted.push_back(DnsName(c.permitted));
    if (c.excluded) excluded.push_back(DnsName(c.excluded));
    EXPECT_EQ(Allows(Constraints(permitted, excluded), Names({DnsName(c.name)})), c.want)
        << (c.permitted ? c.permitted : "-") << " / " << (c.excluded ? c.excluded : "-") << " : " << c.name;
  }
}

TEST(NameConstraints, AddressSubtrees) {
  struct Case {
    Bytes permitted;  // empty: none
    Bytes excluded;
    Bytes address;
    bool want;
  };
  const Case cases[] = {
      {kV4, {}, {192, 0, 2, 77}, true},
      {kV4, {}, {192, 0, 3, 1}, false},
      {kV4, {}, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},  // no IPv6 permitted
      {kV6, {}, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
      {kV6, {}, {192, 0, 2, 77}, false},
      {{}, kV4, {192, 0, 2, 1}, false},
      {{}, kV4, {198, 51, 100, 1}, true},
      {{}, {10, 0, 0, 0, 255, 0, 0, 0}, {10, 200, 3, 4}, false},
      {{}, {0, 0, 0, 0, 0, 0, 0, 0}, {203, 0, 113, 9}, false},  // a zero mask holds every address
      {{}, {10, 0, 0, 0, 255, 0, 0, 0}, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
      // An IPv4-mapped address (::ffff:a.b.c.d) is refused wherever addresses are bounded, inside a subtree
      // or not; the deprecated IPv4-compatible form (::a.b.c.d) is just an IPv6 address.
      {{}, {10, 0, 0, 0, 255, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 1, 2, 3}, false},
      {{}, {10, 0, 0, 0, 255, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1}, false},
      {{10, 0, 0, 0, 255, 0, 0, 0}, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 1, 2, 3}, false},
      {kV6, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 1, 2, 3}, false},
      {{}, {10, 0, 0, 0, 255, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 1, 2, 3}, true},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> permitted, excluded;
    if (!c.permitted.empty()) permitted.push_back(IpName(c.permitted));
    if (!c.excluded.empty()) excluded.push_back(IpName(c.excluded));
    EXPECT_EQ(Allows(Constraints(permitted, excluded), Names({IpName(c.address)})), c.want) << ToHex(c.address);
  }
}

// A dNSName in a constrained certificate must be a host name, or it could be read past the subtree test;
// wildcards only as the matcher takes them. The same names under an excluded subtree elsewhere show that
// the syntax refuses them, not the subtree.
TEST(NameConstraints, MalformedNamesAreRefused) {
  struct Case {
    const char* name;
    bool want;
  };
  const Case cases[] = {
      {"www.example.test", true},     {"a-b.example.test", true},   {"xn--bcher-kva.example.test", true},
      {"*.example.test", true},       {"www.example.test.", true},  {"9.example.test", true},
      {".example.test", false},       {"a..example.test", false},   {"example.test..", false},
      {"", false},                    {".", false},                 {"a_b.example.test", false},
      {"a b.example.test", false},    {"a.*.example.test", false},  {"w*.example.test", false},
      {"*.*.example.test", false},    {"*.example.test.", false},   {"\xC3\xA9.example.test", false},
      {"www.example.test/x", false},  {"@.example.test", false},
  };
  // DNS labels hold at most 63 octets.
  const std::string label63(63, 'a');
  const std::string longNames[] = {label63 + ".example.test", "*." + label63 + ".example.test",
                                   label63 + "b.example.test", "*." + label63 + "b.example.test"};
  const Bytes permitted = Constraints({DnsName("example.test")}, {});
  const Bytes excludedElsewhere = Constraints({}, {DnsName("other.test")});
  const Bytes addressesOnly = Constraints({}, {IpName(kV4)});
  auto check = [&](const std::string& name, bool want) {
    Bytes names = Names({DnsName("ok.example.test"), DnsName(name.c_str())});
    EXPECT_EQ(Allows(permitted, names), want) << name;
    EXPECT_EQ(Allows(excludedElsewhere, names), want) << name;
    EXPECT_EQ(Allows(addressesOnly, names), want) << name;
  };
  for (const Case& c : cases) check(c.name, c.want);
  for (int i = 0; i < 4; ++i) check(longNames[i], i < 2);
}

// A dNSName subtree is empty (every name) or a host name without a wildcard; a CA writing anything else
// (a leading period, the form of other name types' subtrees, among them) is refused.
TEST(NameConstraints, MalformedSubtreesAreRefused) {
  struct Case {
    const char* base;
    bool want;
  };
  const Case cases[] = {
      {"", true},           {"example.test", true},     {".example.test", false},  {"example.test.", true},
      {"a-b.test", true},   {"*.example.test", false},  {"..example.test", false}, {".", false},
      {"a..b.test", false}, {"exa_mple.test", false},   {"example.test..", false}, {"ex ample.test", false},
      {".test", false},
  };
  for (const Case& c : cases) {
    for (bool excluded : {false, true}) {
      Bytes constraints = excluded ? Constraints({}, {DnsName(c.base)}) : Constraints({DnsName(c.base)}, {});
      EXPECT_EQ(NameConstraintsSupported(constraints.data(), static_cast<i32>(constraints.size())), c.want)
          << c.base << (excluded ? " excluded" : " permitted");
    }
  }
}

// Every name of the list counts, each form against its own subtrees only; other forms pass unbounded.
TEST(NameConstraints, ListsAndForms) {
  Bytes dnsOnly = Constraints({DnsName("example.test")}, {});
  EXPECT_TRUE(Allows(dnsOnly, Names({DnsName("www.example.test"), IpName({203, 0, 113, 9})})));
  EXPECT_FALSE(Allows(dnsOnly, Names({DnsName("www.example.test"), DnsName("evil.test")})));
  EXPECT_TRUE(Allows(dnsOnly, Names({Tlv(0x81, Text("user@evil.test")), DnsName("a.example.test")})));
  EXPECT_TRUE(Allows(dnsOnly, Names({})));
  Bytes two = Constraints({DnsName("a.test"), DnsName("b.test")}, {IpName(kV4)});
  EXPECT_TRUE(Allows(two, Names({DnsName("x.a.test"), DnsName("x.b.test"), IpName({198, 51, 100, 1})})));
  EXPECT_FALSE(Allows(two, Names({DnsName("x.b.test"), IpName({192, 0, 2, 1})})));
  EXPECT_FALSE(Allows(dnsOnly, Names({IpName({192, 0, 2, 0, 255, 255, 255, 0})})));  // a mask is no address
  EXPECT_FALSE(Allows(dnsOnly, Bytes{0x82, 0x05, 'a'}));                              // cut short
}

TEST(NameConstraints, OnlyDnsAndAddressFormsAreTaken) {
  const Bytes directoryName = Tlv(0xA4, NameCn("x"));
  struct Case {
    const char* what;
    Bytes constraints;
    bool want;
  };
  const Case cases[] = {
      {"dNSName permitted", Constraints({DnsName("example.test")}, {}), true},
      {"iPAddress excluded", Constraints({}, {IpName(kV6)}), true},
      {"both lists", Constraints({DnsName("a.test")}, {DnsName("b.a.test"), IpName(kV4)}), true},
      {"directoryName", Constraints({directoryName}, {}), false},
      {"rfc822Name excluded", Constraints({}, {Tlv(0x81, Text("example.test"))}), false},
      {"URI", Constraints({Tlv(0x86, Text(".example.test"))}, {}), false},
      {"one unsupported among good", Constraints({DnsName("a.test"), directoryName}, {}), false},
      {"address without a mask", Constraints({IpName({192, 0, 2, 1})}, {}), false},
      {"minimum given", Seq({Tlv(0xA0, Seq({DnsName("a.test"), Tlv(0x80, {0x01})}))}), false},
      {"maximum given", Seq({Tlv(0xA0, Seq({DnsName("a.test"), Tlv(0x81, {0x01})}))}), false},
      {"empty", Seq({}), false},
      {"empty permitted list", Seq({Tlv(0xA0, {})}), false},
      {"lists out of order", Cat({Tlv(0x30, Cat({Tlv(0xA1, Seq({DnsName("b.test")})), Tlv(0xA0, Seq({DnsName("a.test")}))}))}),
       false},
      {"trailing bytes", Cat({Constraints({DnsName("a.test")}, {}), {0x05, 0x00}}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameConstraintsSupported(c.constraints.data(), static_cast<i32>(c.constraints.size())), c.want) << c.what;
    // Unsupported constraints hold nothing, not even a name they would allow.
    if (!c.want) {
      EXPECT_FALSE(Allows(c.constraints, Names({DnsName("x.a.test")}))) << c.what;
    }
  }
}

// Each name-against-subtree comparison is counted; a list that needs more than the budget is refused.
TEST(NameConstraints, WorkIsBounded) {
  std::vector<Bytes> subtrees(64, DnsName("no.test"));
  subtrees.push_back(DnsName("example.test"));  // each name is found at the 65th subtree
  Bytes constraints = Constraints(subtrees, {});
  Bytes names;
  for (int i = 0; i < 100; ++i) names = Cat({names, DnsName("x.example.test")});
  for (i32 given : {65 * 100, 65 * 100 - 1}) {
    i32 budget = given;
    bool ok = NameConstraintsAllowNames(constraints.data(), static_cast<i32>(constraints.size()), names.data(),
                                        static_cast<i32>(names.size()), &budget);
    EXPECT_EQ(ok, given == 65 * 100) << given;
  }
}

}  // namespace
