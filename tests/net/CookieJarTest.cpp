// The cookie jar: Set-Cookie rules, domain and path matching, prefixes, secure contexts, ordering,
// capacity and size limits, and cookie dates.
#include <gtest/gtest.h>

#include <string>

#include "TestText.h"
#include "net/NCookieJar.h"

namespace {

// A fixed clock, so that expiry times can be compared exactly.
constexpr i64 kNow = 1700000000;

struct Jar {
  NCookieJar jar;
  Jar() { CookieJarInit(&jar); }
  ~Jar() { CookieJarDestroy(&jar); }
  bool Set(const char* v, const char* host = "www.example.com", const char* path = "/", bool secure = false,
           i64 now = kNow) {
    return CookieJarSetCookie(&jar, v, host, path, secure, now);
  }
  std::string Header(const char* host = "www.example.com", const char* path = "/", bool secure = false,
                     i64 now = kNow) {
    NString out = StringNull();
    CookieHeaderFor(&jar, &out, host, path, secure, now);
    return Take(out);
  }
};

}  // namespace

TEST(CookieJar, DomainsAndPublicSuffixes) {
  Jar j;
  // The leading dot and the upper case are normalised away before storing, and naming a Domain
  // clears hostOnly, which is why a sibling host gets the cookie below.
  EXPECT_TRUE(j.Set("a=1; Domain=.EXAMPLE.com", "www.example.com"));
  ASSERT_EQ(1, j.jar.count);
  EXPECT_EQ("example.com", Take(StringCopy(&j.jar.cookies[0].domain)));
  EXPECT_FALSE(j.jar.cookies[0].hostOnly);
  EXPECT_EQ("a=1", j.Header("other.example.com"));
  EXPECT_FALSE(j.Set("b=1; Domain=example.com", "unrelated.org"));
  // co.uk and com are public suffixes: a cookie on one would reach unrelated sites, so it is
  // refused even though the host ends with it.
  EXPECT_FALSE(j.Set("c=1; Domain=co.uk", "www.shop.co.uk"));
  EXPECT_FALSE(j.Set("d=1; Domain=com", "www.example.com"));
  EXPECT_FALSE(j.Set("e=1; Domain=example.com.", "www.example.com"));
  EXPECT_TRUE(j.Set("f=1; Domain=1.2.3.4", "1.2.3.4"));
  EXPECT_FALSE(j.Set("g=1; Domain=2.3.4", "1.2.3.4")) << "an IP address matches only itself";
  EXPECT_TRUE(j.Set("h=1", "Host.Example.COM."));
  EXPECT_EQ("a=1; h=1", j.Header("host.example.com")) << "host-only, lower case, trailing dot dropped";
  EXPECT_EQ("a=1", j.Header("x.host.example.com"));
}

TEST(CookieJar, ExpiryDeletionAndPrecedence) {
  Jar j;
  EXPECT_TRUE(j.Set("a=1"));
  // Max-Age=0 removes the stored cookie and reports true; the same call on an empty jar reports
  // false.
  EXPECT_TRUE(j.Set("a=2; Max-Age=0"));
  EXPECT_EQ(0, j.jar.count);
  EXPECT_FALSE(j.Set("a=2; Max-Age=0")) << "nothing to delete";
  EXPECT_TRUE(j.Set("b=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=100"));
  EXPECT_EQ(kNow + 100, j.jar.cookies[0].expires) << "Max-Age wins";
  // The expiry second itself is excluded: sent at kNow + 99, gone at kNow + 100.
  EXPECT_EQ("b=1", j.Header("www.example.com", "/", false, kNow + 99));
  EXPECT_EQ("", j.Header("www.example.com", "/", false, kNow + 100));
  // A Max-Age that is not a number is ignored, so Expires counts. The new cookie sits at index 0
  // because the header call at kNow + 100 has already dropped b from the jar.
  EXPECT_TRUE(j.Set("c=1; Max-Age=abc; Expires=Wed, 09 Jun 2100 10:18:14 GMT"));
  EXPECT_EQ(4116219494, j.jar.cookies[0].expires);
}

TEST(CookieJar, SecureContextsAndPrefixes) {
  Jar j;
  EXPECT_FALSE(j.Set("s=1; Secure", "www.example.com", "/", false));
  // localhost counts as a secure context even when the request is not marked secure.
  EXPECT_TRUE(j.Set("s=1; Secure", "localhost", "/", false));
  EXPECT_TRUE(j.Set("__Host-id=1; Secure; Path=/", "www.example.com", "/", true));
  EXPECT_FALSE(j.Set("__Host-id=1; Secure; Path=/; Domain=example.com", "www.example.com", "/", true));
  // The prefix is matched without regard to case, so the lower-case spelling is still held to
  // Path=/.
  EXPECT_FALSE(j.Set("__host-id=1; Secure; Path=/a", "www.example.com", "/", true));
  EXPECT_FALSE(j.Set("__Secure-x=1", "www.example.com", "/", true));
  EXPECT_TRUE(j.Set("__Secure-x=1; Secure", "www.example.com", "/", true));
  EXPECT_FALSE(j.Set("__Host-id=2; Path=/", "www.example.com", "/", false)) << "would shadow a secure cookie";
  EXPECT_EQ("", j.Header("www.example.com", "/", false));
  // Both cookies have the path "/", so creation order decides. The s cookie is absent because it
  // belongs to localhost.
  EXPECT_EQ("__Host-id=1; __Secure-x=1", j.Header("www.example.com", "/", true));
}

TEST(CookieJar, PathsAndOrder) {
  Jar j;
  // Without a Path attribute the default is the request path up to its last slash: "/docs/page"
  // gives "/docs", while "/page" has only the leading slash and gives "/".
  EXPECT_TRUE(j.Set("d=1", "h.example", "/docs/page"));
  EXPECT_EQ("/docs", Take(StringCopy(&j.jar.cookies[0].path)));
  EXPECT_TRUE(j.Set("r=1", "h.example", "/page"));
  EXPECT_EQ("/", Take(StringCopy(&j.jar.cookies[1].path)));
  Jar k;
  EXPECT_TRUE(k.Set("root=1; Path=/", "h.example"));
  EXPECT_TRUE(k.Set("ab=1; Path=/ab", "h.example"));
  EXPECT_TRUE(k.Set("a=1; Path=/a", "h.example"));
  EXPECT_TRUE(k.Set("ab2=1; Path=/a/b", "h.example"));
  // Longer paths go first, whatever the order of creation. "/ab" does not match "/a/b", and "/a/b"
  // matches only because the query is cut off before comparing.
  EXPECT_EQ("ab2=1; a=1; root=1", k.Header("h.example", "/a/b?x"));
}

TEST(CookieJar, LimitsAndMalformedAnswers) {
  Jar j;
  // In the last entry the equals sign comes after the semicolon, so the name-value part is just "a
  // b" and has none.
  for (const char* bad : {"noequals", "=v", "a\x01=1", "a=\x7F", "a b;=1"}) EXPECT_FALSE(j.Set(bad)) << bad;
  // The equals sign is not counted: 1 + 4096 bytes is one over the limit, and 1 + 4095 below is
  // exactly at it.
  std::string big = "n=" + std::string(4096, 'v');
  EXPECT_FALSE(j.Set(big.c_str())) << "name and value over 4096 bytes";
  std::string fits = "n=" + std::string(4095, 'v');
  EXPECT_TRUE(j.Set(fits.c_str()));
  std::string longPath = "p=1; Path=/" + std::string(1100, 'x');
  EXPECT_TRUE(j.Set(longPath.c_str(), "www.example.com", "/a/b"));
  EXPECT_EQ("/a", Take(StringCopy(&j.jar.cookies[1].path))) << "an over-long attribute is ignored";
  // One site cannot fill the jar: its oldest cookie goes once it holds its share.
  Jar k;
  // Five more than the share, so c0 to c4 are evicted and c5 becomes the first.
  for (int i = 0; i < kCookiePerDomainMax + 5; ++i) k.Set(("c" + std::to_string(i) + "=1").c_str(), "one.example");
  EXPECT_EQ(kCookiePerDomainMax, k.jar.count);
  EXPECT_EQ("c5", Take(StringCopy(&k.jar.cookies[0].name)));
  // The 401st distinct cookie evicts the oldest created one.
  Jar m;
  // Forty cookies per host keep the per-site share out of play, so only the total limit acts. c5
  // would expire soonest, yet c0 is the one to go: eviction follows creation, not expiry.
  for (int i = 0; i < 401; ++i) {
    std::string host = "h" + std::to_string(i / 40) + ".example";
    m.Set(("c" + std::to_string(i) + "=1; Max-Age=" + std::to_string(i == 5 ? 1 : 999)).c_str(), host.c_str());
  }
  EXPECT_EQ(400, m.jar.count);
  EXPECT_EQ("c1", Take(StringCopy(&m.jar.cookies[0].name)));
}

TEST(CookieJar, Dates) {
  struct Case { const char* text; bool ok; i64 when; };
  // The first three rows are one instant in three notations, with the two-digit year 94 read as
  // 1994. The 2070 row lies beyond 2^31 seconds and would overflow a signed 32-bit time. The
  // refused rows are a leap day in a common year, a year too early, hour 24 and a missing time.
  static const Case kCases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
      {"Sun Nov  6 08:49:37 1994", true, 784111777},
      {"Thu, 01 Jan 2070 00:00:00 GMT", true, 3155760000},
      {"29 Feb 2023 00:00:00", false, 0},
      {"29 Feb 2024 00:00:00", true, 1709164800},
      {"06 Nov 1600 08:49:37", false, 0},
      {"06 Nov 1994 24:00:00", false, 0},
      {"06 Nov 1994", false, 0},
  };
  for (const Case& c : kCases) {
    i64 t = 0;
    EXPECT_EQ(c.ok, ParseCookieDate(c.text, static_cast<i32>(strlen(c.text)), &t)) << c.text;
    if (c.ok) EXPECT_EQ(c.when, t) << c.text;
  }
}
