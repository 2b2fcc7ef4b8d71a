// URL splitting, dot segments, reference resolution (RFC 3986 section 5.4), IP literals, the driver's
// authority parser, and a differential pass over the URL test corpus of Debian's librust-url-dev.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "NClasses/NJsonReader.h"
#include "TestText.h"
#include "net/NHttpClient.h"
#include "net/NHttpPolicy.h"
#include "net/NUrl.h"

namespace {

const char kUrlCorpus[] = "/usr/share/cargo/registry/url-2.3.1/tests/urltestdata.json";

std::string Ip6(const char* text) {
  NByteArray a = ParseIPv6(text);
  std::string out;
  for (u32 i = 0; i < BytesSize(&a); ++i) {
    char b[3];
    snprintf(b, sizeof b, "%02x", BytesByteAt(&a, i));
    out += b;
  }
  BytesRelease(&a);
  return out;
}

struct Split {
  std::string scheme, authority, path, query, fragment;
  bool hasAuthority, hasQuery, hasFragment;
};

Split DoSplit(const char* text) {
  NUrlParts p;
  UrlPartsInit(&p);
  EXPECT_TRUE(SplitUrl(text, &p));
  Split s{StringData(&p.scheme), StringData(&p.authority), StringData(&p.path), StringData(&p.query),
          StringData(&p.fragment), p.hasAuthority != 0, p.hasQuery != 0, p.hasFragment != 0};
  NString back = ComposeUrl(&p);
  EXPECT_EQ(std::string(text), Take(back)) << "compose gives the text back";
  UrlPartsRelease(&p);
  return s;
}

}  // namespace

TEST(Url, SplitKeepsCaseAndDotsAndRoundTrips) {
  Split a = DoSplit("HTTP://Host.EX/a/./b/../c?x#y");
  EXPECT_EQ("HTTP", a.scheme);
  EXPECT_EQ("Host.EX", a.authority);
  EXPECT_EQ("/a/./b/../c", a.path);
  EXPECT_EQ("x", a.query);
  EXPECT_EQ("y", a.fragment);
  Split b = DoSplit("//host");
  EXPECT_EQ("", b.scheme);
  EXPECT_EQ("host", b.authority);
  Split c = DoSplit("host:80");
  EXPECT_EQ("host", c.scheme);
  EXPECT_EQ("80", c.path);
  EXPECT_EQ("", DoSplit("1abc:x").scheme);
  EXPECT_EQ("", DoSplit("/x:y").scheme);
  Split d = DoSplit("a?b#c?d");
  EXPECT_EQ("a", d.path);
  EXPECT_EQ("b", d.query);
  EXPECT_EQ("c?d", d.fragment);
  Split e = DoSplit("x?");
  EXPECT_TRUE(e.hasQuery);
  EXPECT_EQ("", e.query);
  EXPECT_FALSE(SplitUrl(nullptr, nullptr));
}

TEST(Url, RemoveDotSegments) {
  struct Case { const char* in; const char* want; };
  static const Case kCases[] = {{"/a/b/c/./../../g", "/a/g"}, {"mid/content=5/../6", "mid/6"}, {"/..", "/"},
                                {"../x", "x"}, {"/.", "/"}, {".", ""}, {"/a/..", "/"}, {"", ""}};
  for (const Case& c : kCases) EXPECT_EQ(c.want, Take(RemoveDotSegments(c.in))) << c.in;
  EXPECT_EQ("", Take(RemoveDotSegments(nullptr)));
}

TEST(Url, ResolveRfc3986Examples) {
  // RFC 3986 section 5.4.1 and 5.4.2 against the base given there, strict parser.
  const char* base = "http://a/b/c/d;p?q";
  struct Case { const char* ref; const char* want; };
  static const Case kCases[] = {
      {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"}, {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"},
      {"../", "http://a/b/"}, {"../g", "http://a/b/g"}, {"../..", "http://a/"}, {"../../", "http://a/"},
      {"../../g", "http://a/g"}, {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"}, {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."}, {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"}, {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"}, {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"}, {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"}, {"http:g", "http:g"}};
  for (const Case& c : kCases) EXPECT_EQ(c.want, Take(ResolveUrlReference(base, c.ref))) << c.ref;
  EXPECT_EQ("x", Take(ResolveUrlReference(nullptr, "x")));
  EXPECT_EQ("b", Take(ResolveUrlReference("b", nullptr)));
}

TEST(Url, Ipv4Literals) {
  struct Case { const char* in; bool ok; u32 value; };
  static const Case kCases[] = {{"1.2.3.4", true, 0x04030201}, {"001.002.003.004", true, 0x04030201},
                                {"0.0.0.0", true, 0}, {"1.2.3.256", false, 0}, {"1.2.3", false, 0},
                                {"1.2.3.4.", false, 0}, {"1.2.3.4 ", false, 0}, {"1.2.3.0004", false, 0},
                                {"0x7f.0.0.1", false, 0}, {"", false, 0}};
  for (const Case& c : kCases) {
    EXPECT_EQ(c.ok, IsIPv4Literal(c.in)) << c.in;
    EXPECT_EQ(c.value, ParseIPv4(c.in)) << c.in;
  }
}

TEST(Url, Ipv6Literals) {
  EXPECT_EQ("00000000000000000000000000000000", Ip6("::"));
  EXPECT_EQ("00000000000000000000000000000001", Ip6("::1"));
  EXPECT_EQ("00010000000000000000000000000000", Ip6("1::"));
  EXPECT_EQ("00000000000000000000ffff01020304", Ip6("::ffff:1.2.3.4"));
  EXPECT_EQ("fe800000000000000000000000000001", Ip6("fe80::1%eth0"));
  EXPECT_EQ("00010002000300040005000600070008", Ip6("1:2:3:4:5:6:7:8"));
  EXPECT_EQ("00010002000300040005000600070000", Ip6("1:2:3:4:5:6:7::"));
  static const char* const kBad[] = {":1",      "1:",     ":::",      "1::2::3",         "12345::",
                                     "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::8:9", "fe80::1%", "[::1]",
                                     "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3", "", "1:2:3:4:5:6:7"};
  for (const char* bad : kBad) EXPECT_FALSE(IsIPv6Literal(bad)) << bad;
}

TEST(Url, AuthorityAndTarget) {
  struct Case { const char* url; bool ok; const char* host; u16 port; const char* target; };
  static const Case kCases[] = {
      {"http://[::1]:8080/x", true, "::1", 8080, "/x"},
      {"http://h?q=1", true, "h", 80, "/?q=1"},
      {"http://h#frag", true, "h", 80, "/"},
      {"https://h/p#f", true, "h", 443, "/p"},
      {"http://b\xC3\xBC" "cher.Ex/", true, "xn--bcher-kva.Ex", 80, "/"},
      {"http://user@h/", false, "", 0, ""},
      {"http://h:0/", false, "", 0, ""},
      {"http://h:65536/", false, "", 0, ""},
      {"http://h:/", false, "", 0, ""},
      {"http://[::1]x/", false, "", 0, ""},
      {"http://[notip]/", false, "", 0, ""},
      {"http://h\\x/", false, "", 0, ""},
      {"HTTP://h/", false, "", 0, ""},
      {"http://a b/", false, "", 0, ""},
      {"http://h/\x7F", false, "", 0, ""},
      // Hosts that resolvers would read as addresses in other notations.
      {"http://0x7f.1/", false, "", 0, ""},
      {"http://2130706433/", false, "", 0, ""},
      {"http://127.1/", false, "", 0, ""},
      {"http://127.0.0.1/", true, "127.0.0.1", 80, "/"},
      {"http://1.2.3.4.example/", true, "1.2.3.4.example", 80, "/"},
  };
  for (const Case& c : kCases) {
    bool https = false;
    NString host = StringNull();
    u16 port = 0;
    const char* rest = nullptr;
    bool ok = CheckHttpUrl(c.url, &https, &host, &port, &rest);
    EXPECT_EQ(c.ok, ok) << c.url;
    if (ok && c.ok) {
      EXPECT_EQ(c.host, Take(StringCopy(&host))) << c.url;
      EXPECT_EQ(c.port, port) << c.url;
      EXPECT_EQ(c.target, Take(RequestTargetFrom(rest))) << c.url;
    }
    StringRelease(&host);
  }
}

TEST(Url, HostLengthsCheckedAfterIdna) {
  std::string label63(63, 'a'), label64(64, 'a');
  std::string ok = "http://" + label63 + ".x/", longLabel = "http://" + label64 + ".x/";
  std::string total;
  for (int i = 0; i < 4; ++i) total += label63 + ".";  // 256 bytes
  std::string tooLong = "http://" + total.substr(0, 254) + "/";
  // 30 different CJK letters fit the raw 253-byte limit but give a label longer than 63 bytes once
  // encoded.
  std::string wide;
  for (int i = 0; i < 30; ++i) {
    u32 cp = 0x4E00 + 37 * i;
    wide += static_cast<char>(0xE0 | (cp >> 12));
    wide += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    wide += static_cast<char>(0x80 | (cp & 0x3F));
  }
  std::string idnaLong = "http://" + wide + "x/";
  for (const auto& c : {std::make_pair(ok, true), std::make_pair(longLabel, false), std::make_pair(tooLong, false),
                        std::make_pair(idnaLong, false)}) {
    bool https = false;
    NString host = StringNull();
    u16 port = 0;
    const char* rest = nullptr;
    EXPECT_EQ(c.second, CheckHttpUrl(c.first.c_str(), &https, &host, &port, &rest)) << c.first.size();
    StringRelease(&host);
  }
}

// Every http(s) case of the corpus whose resolved host is an IPv4 address: the driver either sees the
// same dotted quad, or refuses a host written in another notation. Relative references made of plain
// characters must resolve as the corpus says.
TEST(Url, DifferentialAgainstUrlCorpus) {
  std::ifstream in(kUrlCorpus);
  if (!in) GTEST_SKIP() << "urltestdata.json is missing (Debian package librust-url-dev)";
  std::stringstream ss;
  ss << in.rdbuf();
  NJsonValue root;
  ASSERT_EQ(0, JsonParse(&root, ss.str().c_str()));
  int numeric = 0, relative = 0;
  for (u64 i = 0; i < JsonArraySize(&root); ++i) {
    const NJsonValue* t = JsonArrayItem(&root, i);
    if (JsonType(t) != kJsonObject || JsonObjectGet(t, "failure")) continue;
    std::string input = JsonString(JsonObjectGet(t, "input"));
    std::string base = JsonString(JsonObjectGet(t, "base"));
    std::string href = JsonString(JsonObjectGet(t, "href"));
    std::string hostname = JsonString(JsonObjectGet(t, "hostname"));
    bool ascii = true;
    for (char ch : input) ascii = ascii && static_cast<u8>(ch) < 0x80;
    if (!ascii) continue;  // names that need mapping first are outside what this client does
    bool http = input.rfind("http://", 0) == 0;
    if (http && IsIPv4Literal(hostname.c_str()) && input.find_first_of("@\\\t\n %") == std::string::npos) {
      bool https = false;
      NString host = StringNull();
      u16 port = 0;
      const char* rest = nullptr;
      if (CheckHttpUrl(input.c_str(), &https, &host, &port, &rest)) {
        EXPECT_EQ(hostname, Take(StringCopy(&host))) << input;
      }
      StringRelease(&host);
      ++numeric;
    }
    bool plain = input.find_first_of(":#\\\t\n %@ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
    if (plain && base.rfind("http://", 0) == 0 && base.find_first_of("#%@") == std::string::npos) {
      EXPECT_EQ(href, Take(ResolveRedirectUrl(base.c_str(), input.c_str()))) << base << " + " << input;
      ++relative;
    }
  }
  JsonFree(&root);
  EXPECT_GT(numeric, 10);
  EXPECT_GT(relative, 10);
}

// Every input of the corpus, whatever its scheme or oddities, goes through every URL function.
TEST(Url, WholeCorpusWithoutFaults) {
  std::ifstream in(kUrlCorpus);
  if (!in) GTEST_SKIP() << "urltestdata.json is missing (Debian package librust-url-dev)";
  std::stringstream ss;
  ss << in.rdbuf();
  NJsonValue root;
  ASSERT_EQ(0, JsonParse(&root, ss.str().c_str()));
  for (u64 i = 0; i < JsonArraySize(&root); ++i) {
    const NJsonValue* t = JsonArrayItem(&root, i);
    if (JsonType(t) != kJsonObject) continue;
    const char* input = JsonString(JsonObjectGet(t, "input"));
    const char* base = JsonString(JsonObjectGet(t, "base"));
    NUrlParts p;
    UrlPartsInit(&p);
    SplitUrl(input, &p);
    EXPECT_EQ(std::string(input), Take(ComposeUrl(&p)));
    UrlPartsRelease(&p);
    Take(ResolveUrlReference(base, input));
    Take(ResolveRedirectUrl(base, input));
    bool https = false;
    NString host = StringNull();
    u16 port = 0;
    const char* rest = nullptr;
    CheckHttpUrl(input, &https, &host, &port, &rest);
    StringRelease(&host);
  }
  JsonFree(&root);
}


