// Redirect targets and the credential policy, HSTS (preload list and the dynamic store), the Alt-Svc
// store and token checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NClasses/NClock.h"
#include "TestText.h"
#include "net/NAltSvcCache.h"
#include "net/NHstsStore.h"
#include "net/NHttpClient.h"
#include "net/NHttpPolicy.h"

namespace {

// Checks the client's policy functions by direct calls, with no connection made: redirect
// resolution and credential stripping, HTTPS upgrades, the HSTS and Alt-Svc stores, and the token
// and header checks. Client pairs HttpClientInit with HttpClientDestroy, so a test's client is
// released even when an ASSERT leaves early. The stores take the current time as an argument, so
// expiry is tested to the exact second, while HstsStoreFromResponse is measured against
// NowUnixSeconds. A string still held by a store or client is copied with StringCopy before it
// goes to Take.
struct Client {
  NHttpClient c;
  Client() { HttpClientInit(&c, nullptr); }
  ~Client() { HttpClientDestroy(&c); }
};

}  // namespace

TEST(HttpPolicy, ResolveRedirectTargets) {
  struct Case { const char* base; const char* location; const char* want; };
  // An empty want means the target is refused. Scheme and fragment are normalised but the host
  // keeps its case; "../c?q" against /a/b starts in /a/, climbs to / and gives /c?q.
  static const Case kCases[] = {
      {"https://h:8443/a/b", "/next", "https://h:8443/next"},
      {"http://h/a", "/x#frag", "http://h/x"},
      {"http://h/a", "ftp://h/x", ""},
      {"http://h/a", "http:///x", ""},
      {"http://h/a", "HTTPS://Other/", "https://Other/"},
      {"http://h/a", "//o", "http://o/"},
      {"http://h/a/b", "../c?q", "http://h/c?q"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, Take(ResolveRedirectUrl(c.base, c.location))) << c.location;
  EXPECT_EQ("", Take(ResolveRedirectUrl(nullptr, "/x")));
}

TEST(HttpPolicy, CredentialsStayWithTheirOrigin) {
  struct Case { const char* from; const char* to; bool follow; bool stripped; };
  // H:80 is the same origin as h, because host case is ignored and 80 is the http default. A
  // changed scheme, port or host strips the credentials; a step down to http or to another scheme
  // is not followed, and the block then stays whole.
  static const Case kCases[] = {{"http://h/a", "http://h/b", true, false},
                                {"http://h/a", "http://H:80/b", true, false},
                                {"http://h/a", "https://h/a", true, true},
                                {"http://h/a", "http://h:8080/a", true, true},
                                {"http://h/a", "http://o/a", true, true},
                                {"https://h/a", "http://h/a", false, false},
                                {"http://h/a", "ftp://h/a", false, false}};
  for (const Case& c : kCases) {
    // Built anew for each row because the policy edits the block in place. The lower-case cookie
    // line checks that names match in any case.
    NString block = StringFromCStr("Authorization: Bearer x\r\nX-Keep: 1\r\ncookie: a=b\r\nProxy-Authorization: p\r\n");
    NHttpRedirectPolicy p;
    p.extraHeaders = &block;
    StringInit(&p.saved);
    p.keepCredentials = 0;
    EXPECT_EQ(c.follow, ApplyRedirectPolicy(&p, c.from, c.to)) << c.to;
    std::string want = c.stripped ? "X-Keep: 1\r\n"
                                  : "Authorization: Bearer x\r\nX-Keep: 1\r\ncookie: a=b\r\nProxy-Authorization: p\r\n";
    EXPECT_EQ(want, Take(block)) << c.to;
  }
  NString block = StringFromCStr("Authorization: x\r\n");
  // With keepCredentials set, even a change of host leaves Authorization in the block.
  NHttpRedirectPolicy keep = {&block, StringNull(), 1};
  EXPECT_TRUE(ApplyRedirectPolicy(&keep, "http://h/", "http://o/"));
  EXPECT_EQ("Authorization: x\r\n", Take(block));
}

TEST(HttpPolicy, HstsPreloadUpgradeAndStore) {
  Client k;
  EXPECT_TRUE(IsHstsHost(&k.c, "github.com"));
  EXPECT_TRUE(IsHstsHost(&k.c, "api.GITHUB.com"));
  EXPECT_TRUE(IsHstsHost(&k.c, "github.com.")) << "a trailing dot names the same host";
  EXPECT_FALSE(IsHstsHost(&k.c, "sub.paypal.com")) << "row without include-subdomains";
  EXPECT_TRUE(IsHstsHost(&k.c, "paypal.com"));
  // The name ends in "github.com" but not at a label boundary, so a plain suffix comparison would
  // wrongly match it.
  EXPECT_FALSE(IsHstsHost(&k.c, "notgithub.com"));
  // Switches off the built-in list, so the matches further down can come only from the dynamic
  // store.
  k.c.hstsPreload = 0;
  EXPECT_FALSE(IsHstsHost(&k.c, "github.com"));
  // An explicit :80 has to go, or TLS would be spoken to the plain HTTP port; any other port is
  // kept.
  EXPECT_EQ("https://h/p?q", Take(UpgradeToHttps("http://h:80/p?q")));
  EXPECT_EQ("https://h:8080/p", Take(UpgradeToHttps("HTTP://h:8080/p")));
  EXPECT_EQ("https://h", Take(UpgradeToHttps("http://h")));

  // The max-age of 4000000000 seconds is capped at 3153600000, which is 36500 days, and the host
  // is stored in lower case.
  HstsStoreFromResponse(&k.c, "Example.com", 4000000000ll, true);
  ASSERT_EQ(1, k.c.hsts.count);
  EXPECT_EQ("example.com", Take(StringCopy(&k.c.hsts.entries[0].host)));
  EXPECT_EQ(static_cast<u64>(NowUnixSeconds()) + 3153600000ull, k.c.hsts.entries[0].expiry);
  EXPECT_TRUE(IsHstsHost(&k.c, "a.example.com."));
  EXPECT_FALSE(IsHstsHost(&k.c, "xample.com"));
  HstsStoreFromResponse(&k.c, "example.com", -1, false);  // no valid answer: nothing changes
  EXPECT_EQ(1, k.c.hsts.count);
  // A max-age of 0 deletes the entry, and the trailing dot still finds it.
  HstsStoreFromResponse(&k.c, "example.com.", 0, false);
  EXPECT_EQ(0, k.c.hsts.count);
}

TEST(HstsStore, EntriesRefusalsAndEviction) {
  NHstsStore s;
  HstsStoreInit(&s);
  // HSTS applies to names only: IP literals, a host with a port and names that are empty once the
  // dot is gone leave no entry.
  for (const char* refused : {"1.2.3.4", "::1", "h:80", "[::1]", "", "."}) {
    HstsStoreAdd(&s, refused, 100, false, 1000);
    EXPECT_EQ(0, s.count) << refused;
  }
  HstsStoreAdd(&s, "a.example", 100, false, 1000);
  // The same host in another case updates the entry instead of adding one: expiry becomes 1000 +
  // 200 = 1200 and subdomains are now included.
  HstsStoreAdd(&s, "A.EXAMPLE", 200, true, 1000);
  ASSERT_EQ(1, s.count);
  EXPECT_EQ(1200u, s.entries[0].expiry);
  EXPECT_TRUE(HstsStoreMatch(&s, "x.a.example", 1199));
  EXPECT_FALSE(HstsStoreMatch(&s, "a.example", 1200)) << "expired at its expiry second";
  // The sum saturates; 1000 + ~0 would wrap round to 999 and make the entry expired at once.
  HstsStoreAdd(&s, "big.example", ~0ull, false, 1000);
  EXPECT_EQ(~0ull, s.entries[1].expiry);
  // These make 258 entries for 256 places, so two must go. a.example at 1200 expires before all
  // the others, which start at 5000. The lookup below uses 1100, when it would still be valid, so
  // only eviction explains the miss.
  for (int i = 0; i < 256; ++i) HstsStoreAdd(&s, ("h" + std::to_string(i) + ".example").c_str(), 5000 + i, false, 0);
  EXPECT_EQ(256, s.count);
  EXPECT_FALSE(HstsStoreMatch(&s, "a.example", 1100)) << "the earliest expiry was evicted";
  EXPECT_TRUE(HstsStoreMatch(&s, "big.example", 1100));
  HstsStoreDestroy(&s);
}

TEST(AltSvc, ParseStoreLookup) {
  // Raw memory: AltSvcCacheInit must run before any other call, and AltSvcCacheDestroy before
  // free.
  NAltSvcCache* c = static_cast<NAltSvcCache*>(malloc(sizeof(NAltSvcCache)));
  AltSvcCacheInit(c);
  // The origin host is stored in lower case, and ma=60 gives the expiry 1000 + 60 = 1060, the
  // first second at which a lookup fails.
  AltSvcCacheStore(c, "A", 443, "h2=\":8443\"; ma=60", 1000);
  ASSERT_EQ(1, c->count);
  EXPECT_EQ("a", Take(StringCopy(&c->entries[0].host)));
  EXPECT_EQ(8443, c->entries[0].port);
  EXPECT_EQ(1060u, c->entries[0].expiry);
  NString proto = StringNull(), host = StringNull();
  u16 port = 0;
  EXPECT_TRUE(AltSvcCacheLookup(c, "a.", 443, "h2", &proto, &host, &port, 1059)) << "trailing dot, same origin";
  EXPECT_FALSE(AltSvcCacheLookup(c, "a", 443, "h2", &proto, &host, &port, 1060));
  AltSvcCacheStore(c, "a", 443, "h2=\"x\", bad", 1000);  // only malformed: entries stay
  EXPECT_EQ(1, c->count);
  // The clear keyword, spaces around it ignored, drops what is stored for this origin.
  AltSvcCacheStore(c, "a", 443, " clear ", 1000);
  EXPECT_EQ(0, c->count);
  // Ports 0 and 65536, a missing port and an unclosed quote each lose only their own item. The
  // comma inside quotes does not split the list.
  AltSvcCacheStore(c, "a", 443,
                   "h3=\"alt:443\", h2=\"Alt2:444\"; persist=1, h2=\":0\", h2=\":65536\", h2=\"noport\", "
                   "x=\"q,uoted:5\", h2=\"alt:1",
                   1000);
  EXPECT_EQ(3, c->count) << "h3, h2 and the quoted-comma one";
  EXPECT_TRUE(AltSvcCacheLookup(c, "a", 443, "h2", &proto, &host, &port, 1000));
  EXPECT_EQ("h2", Take(StringCopy(&proto)));
  EXPECT_EQ("alt2", Take(StringCopy(&host)));
  EXPECT_EQ(444, port);
  // A null protocol accepts any, and the first one listed is returned.
  EXPECT_TRUE(AltSvcCacheLookup(c, "a", 443, nullptr, &proto, &host, &port, 1000));
  EXPECT_EQ("h3", Take(StringCopy(&proto)));
  // Each new entry expires at 1000999 + i. With the three already there that makes 133 for 128
  // places, so five leave, the three of origin "a" among them.
  for (int i = 0; i < 130; ++i) AltSvcCacheStore(c, ("o" + std::to_string(i)).c_str(), 443, "h2=\":1\"; ma=999999", 1000 + i);
  EXPECT_EQ(128, c->count);
  EXPECT_FALSE(AltSvcCacheLookup(c, "a", 443, "h2", &proto, &host, &port, 1000)) << "earliest expiries evicted";
  StringRelease(&proto);
  StringRelease(&host);
  AltSvcCacheDestroy(c);
  free(c);
}

TEST(HttpPolicy, TokensAndHeaderLines) {
  EXPECT_TRUE(IsHttpToken("GET", nullptr));
  // The second argument is an optional value: tabs and quotes may stand in it, CR and LF may not.
  EXPECT_TRUE(IsHttpToken("M-SEARCH", "text/plain; a=\"b\"\t"));
  EXPECT_FALSE(IsHttpToken("GE T", nullptr));
  EXPECT_FALSE(IsHttpToken("GET:", nullptr));
  EXPECT_FALSE(IsHttpToken("", nullptr));
  EXPECT_FALSE(IsHttpToken("GET", "a\r\nb"));
  NString block = StringFromCStr("X: 1\r\naccept: y\r\n");
  EXPECT_TRUE(HasHeaderLine(&block, "accept:"));
  EXPECT_FALSE(HasHeaderLine(&block, "expect:"));
  StringRelease(&block);
  Client k;
  // A line break would smuggle in a second header. Refused lines leave extraHeaders untouched, so
  // only the tab line is found there below, with its CRLF added.
  EXPECT_FALSE(HttpAddHeader(&k.c, "X: a\r\nInjected: b"));
  EXPECT_FALSE(HttpAddHeader(&k.c, "X: \x7F"));
  EXPECT_TRUE(HttpAddHeader(&k.c, "X: a\tb"));
  EXPECT_FALSE(HttpSetUserAgent(&k.c, "ua\n"));
  EXPECT_EQ("X: a\tb\r\n", Take(StringCopy(&k.c.extraHeaders)));
  EXPECT_EQ("Nimbus/1.0", Take(StringCopy(&k.c.userAgent)));
}

