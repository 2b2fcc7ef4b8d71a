// The application's update check with a scripted GET in the transfer client and real override files:
// what is asked (address, limits, user agent), how replies are read, where overrides are found.
#include <gtest/gtest.h>

#include <string>

#include "AppUpdateCheck.h"
#include "NimbusUI/UIWeb/NUpdateCheck.h"
#include "TempTree.h"
#include "net/NUpdaterClient.h"

namespace {

// What the scripted transport saw of the latest request, plus a running count of requests.
// plainHttp starts at 1 so that an expected 0 can come only from a transport call that copied the
// client's setting, not from a request that was never made.
struct Asked {
  int calls = 0;
  std::string url, agent;
  i32 timeoutMs = 0;
  i64 bodyLimit = 0;
  u8 plainHttp = 1;
};
Asked g_asked;
// The transport's next return value: an HTTP status, or -1 for a request that got no reply.
i32 g_status = 200;
std::string g_body;

// Stands in for the network: notes the request, then answers with g_body and g_status. The address
// and agent are copied into std::string because the expectations read them after the check has
// returned. The body goes through a C string, so a scripted reply ends at its first zero byte.
i32 ScriptedTransport(NUpdaterClient* client, const char* url, NString* body) {
  ++g_asked.calls;
  g_asked.url = url;
  g_asked.agent = StringData(&client->userAgent);
  g_asked.timeoutMs = client->requestTimeoutMs;
  g_asked.bodyLimit = client->bodyLimit;
  g_asked.plainHttp = client->allowPlainHttp;
  StringAssignCStr(body, g_body.c_str());
  return g_status;
}

const NUpdaterClientOps kScripted = {ScriptedTransport, nullptr, nullptr};

// Joined from adjacent literals, so the host macro has to be a string literal. There is no
// trailing slash; the expectations append paths that begin with one.
const char kOrigin[] = "https://" NIMBUS_UPDATE_PLATFORM_HOST;
const char kEnglishSite[] = "https://zptidy." NIMBUS_PRODUCT_DOMAIN;

// A valid identity that tests alter on their own copy. Version and build agree under the numbering
// the cases below show, major x 10000 + minor x 100 + patch: 1.0.19 gives 10019. The pointers
// refer to literals and a static array, so they stay valid after the return.
UpdateIdentity Identity(bool english = false) {
  UpdateIdentity id = {};
  id.appId = "zptidy";
  id.appName = "ZPTidy";
  id.version = "1.0.19";
  id.build = 10019;
  id.dataDirName = "Zephra";
  id.siteUrlZh = "https://" NIMBUS_UPDATE_PLATFORM_HOST "/zptidy";
  id.siteUrlEn = kEnglishSite;
  id.english = english ? 1 : 0;
  id.useOverride = 1;
  return id;
}

// Points both override folders into a scratch tree, so an override file of the user running the
// tests cannot answer. The folders member holds pointers into roaming and local, so neither string
// may be changed after SetUp.
struct AppUpdateCheckTest : ::testing::Test {
  TempTree tree;
  UpdateFolders folders = {};
  std::string roaming, local;
  void SetUp() override {
    // The globals outlive a test; without this reset the exact call counts would include requests
    // of earlier tests.
    g_asked = Asked();
    g_status = 200;
    g_body.clear();
    tree.MakeDir("roaming");
    tree.MakeDir("local");
    roaming = tree.Path("roaming");
    local = tree.Path("local");
    folders = {roaming.c_str(), local.c_str()};
  }
  // Runs one check through the scripted transport and returns its JSON. The text is copied out
  // before the NString that holds it is released.
  std::string Check(const UpdateIdentity& id) {
    UpdateCheckResult r;
    CheckForUpdateIn(&id, &folders, &kScripted, &r);
    NString json = UpdateResultJson(&r);
    std::string out = StringData(&json);
    StringRelease(&json);
    UpdateCheckResultRelease(&r);
    return out;
  }
  // Finds a member by text search rather than by parsing: a string value comes back without its
  // quotes, anything else as written, such as true or 10019. The added 3 skips the key's two
  // quotes and the colon. Because the opening quote is part of the search, version does not match
  // inside currentVersion. Escapes are not undone.
  std::string Member(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return "<missing>";
    at += key.size() + 3;
    if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    return json.substr(at, json.find_first_of(",}", at) - at);
  }
};

TEST_F(AppUpdateCheckTest, AFailedCheckGivesTheNineteenMembersWithTheCurrentValues) {
  g_status = -1;
  std::string json = Check(Identity());
  std::string zh = std::string(kOrigin) + "/zptidy";
  std::string check = std::string(kOrigin) + "/api/v1/update/check?app=zptidy&version=1.0.19&build=10019";
  // Compared as one text, so the order of the members is fixed too. ok stays true although nothing
  // was reached; the failure shows in checkedOk alone, and the latest values repeat the current
  // ones.
  EXPECT_EQ("{\"ok\":true,\"checkedOk\":false,\"hasUpdate\":false,\"app\":\"zptidy\",\"version\":\"1.0.19\","
            "\"currentVersion\":\"1.0.19\",\"currentVer\":\"v1.0.19\",\"latestVersion\":\"1.0.19\","
            "\"latestVer\":\"v1.0.19\",\"build\":10019,\"latestBuild\":10019,\"downloadUrl\":\"" + zh +
                "\",\"url\":\"" + zh + "\",\"siteUrl\":\"" + zh + "\",\"officialUrl\":\"" + zh +
                "\",\"officialUrlZh\":\"" + zh + "\",\"officialUrlEn\":\"" + kEnglishSite + "\",\"checkUrl\":\"" +
                check + "\",\"notes\":\"\"}",
            json);
  // A failed request is not tried again.
  EXPECT_EQ(1, g_asked.calls);
  EXPECT_EQ(check, g_asked.url);
  EXPECT_EQ("ZPTidy/1.0.19", g_asked.agent);
  EXPECT_EQ(4500, g_asked.timeoutMs);
  EXPECT_EQ(65536, g_asked.bodyLimit);
  EXPECT_EQ(0, g_asked.plainHttp);
}

TEST_F(AppUpdateCheckTest, RepliesAreReadByTheirRules) {
  // The expected values are text because Member returns text.
  struct Case {
    const char* body;
    const char* checkedOk;
    const char* hasUpdate;
    const char* latestVersion;
    const char* latestBuild;
    const char* download;  // null: the site address
    const char* notes;
  };
  // A reply without a build gets one worked out from its version: v2.1.0 loses its v and gives 2 x
  // 10000 + 1 x 100 + 0 = 20100. A version without digits reads as 1.0.0, build 10000, which is
  // below 10019 and so no update. A leading UTF-8 byte order mark is skipped.
  static const Case kCases[] = {
      {R"({"version":"v2.1.0"})", "true", "true", "2.1.0", "20100", nullptr, ""},
      // A fractional or negative build falls back to latest_build.
      {R"({"version":"2.0.0","build":20000.5,"latest_build":20001})", "true", "true", "2.0.0", "20001", nullptr, ""},
      {R"({"version":"2.0.0","build":-3,"latest_build":20002})", "true", "true", "2.0.0", "20002", nullptr, ""},
      // A plain-http download address keeps the site address; https replaces it.
      {R"({"version":"3.0.0","download_url":"http://example.com/x.exe"})", "true", "true", "3.0.0", "30000", nullptr, ""},
      {R"({"latest_version":"3.0.0","url":"https://dl.example.com/x.exe","changelog":"fixes"})", "true", "true",
       "3.0.0", "30000", "https://dl.example.com/x.exe", "fixes"},
      {"\xEF\xBB\xBF{\"version\":\"1.0.20\",\"notes\":\"n\"}", "true", "true", "1.0.20", "10020", nullptr, "n"},
      // Not newer: the service's version is shown, the build kept when it gave none.
      {R"({"version":"1.0.18"})", "true", "false", "1.0.18", "10018", nullptr, ""},
      {R"({"version":"v"})", "true", "false", "1.0.0", "10000", nullptr, ""},
      {R"(["not","an","object"])", "false", "false", "1.0.19", "10019", nullptr, ""},
      {"<html>proxy error</html>", "false", "false", "1.0.19", "10019", nullptr, ""},
      {"", "false", "false", "1.0.19", "10019", nullptr, ""},
  };
  std::string site = std::string(kOrigin) + "/zptidy";
  for (const Case& c : kCases) {
    // The status stays 200 for the whole table, so a false checkedOk comes from the body alone.
    g_body = c.body;
    std::string json = Check(Identity());
    EXPECT_EQ(c.checkedOk, Member(json, "checkedOk")) << c.body;
    EXPECT_EQ(c.hasUpdate, Member(json, "hasUpdate")) << c.body;
    EXPECT_EQ(c.latestVersion, Member(json, "latestVersion")) << c.body;
    EXPECT_EQ(c.latestBuild, Member(json, "latestBuild")) << c.body;
    EXPECT_EQ(c.download ? c.download : site, Member(json, "downloadUrl")) << c.body;
    EXPECT_EQ(c.notes, Member(json, "notes")) << c.body;
  }
  // A well-formed body does not count when the status is 404.
  g_status = 404;
  g_body = R"({"version":"9.0.0"})";
  EXPECT_EQ("false", Member(Check(Identity()), "checkedOk"));
}

TEST_F(AppUpdateCheckTest, EnglishAsksTheEnglishSitesHostAndBadIdentitiesFallBack) {
  g_status = -1;
  UpdateIdentity id = Identity(true);
  // The path must show up in the reported site address but not in the request, which uses just the
  // scheme and host.
  id.siteUrlEn = "https://zptidy." NIMBUS_PRODUCT_DOMAIN "/en/download";
  std::string json = Check(id);
  EXPECT_EQ(std::string(kEnglishSite) + "/api/v1/update/check?app=zptidy&version=1.0.19&build=10019", g_asked.url);
  EXPECT_EQ(std::string(kEnglishSite) + "/en/download", Member(json, "siteUrl"));

  // Bad fields are replaced one by one: the id with a dot becomes zephra, V1.2 loses its prefix,
  // and build 0 is worked out as 1 x 10000 + 2 x 100 = 10200. The refused site address falls back
  // to a path made from the replaced id, not the given one.
  id = Identity();
  id.appId = "zp.tidy";
  id.version = "V1.2";
  id.build = 0;
  id.siteUrlZh = "http://example.com/";  // plain http only to 127.0.0.1
  json = Check(id);
  EXPECT_EQ("zephra", Member(json, "app"));
  EXPECT_EQ("1.2", Member(json, "currentVersion"));
  EXPECT_EQ("10200", Member(json, "build"));
  EXPECT_EQ(std::string(kOrigin) + "/zephra", Member(json, "officialUrlZh"));
  id.siteUrlZh = "http://127.0.0.1:8080/p";
  EXPECT_EQ("http://127.0.0.1:8080/p", Member(Check(id), "officialUrlZh"));
}

TEST_F(AppUpdateCheckTest, OverridesAnswerWithoutARequestInTheirOrder) {
  tree.MakeDir("roaming/Zephra");
  tree.MakeDir("roaming/zptidy");
  // The folder named by the app id is filled first to show that it answers alone; the one named by
  // dataDirName then takes precedence over it.
  tree.WriteFile("roaming/zptidy/update_override.json", R"({"version":"5.0.0"})");
  EXPECT_EQ("5.0.0", Member(Check(Identity()), "latestVersion"));
  tree.WriteFile("roaming/Zephra/update_override.json", R"({"version":"4.0.0"})");
  EXPECT_EQ("4.0.0", Member(Check(Identity()), "latestVersion"));
  EXPECT_EQ(0, g_asked.calls);

  // Larger than 64 KiB: ignored as if absent, the next folder answers.
  tree.WriteFile("roaming/Zephra/update_override.json", "{\"notes\":\"" + std::string(70000, 'x') + "\"}");
  EXPECT_EQ("5.0.0", Member(Check(Identity()), "latestVersion"));
  UpdateIdentity id = Identity();
  id.useOverride = 0;
  // Both files are still on disk, so the current version can come back only if they were passed
  // over and the failing request was made.
  g_status = -1;
  EXPECT_EQ("1.0.19", Member(Check(id), "latestVersion"));
  // The first request of the whole test, so the oversized override caused none either.
  EXPECT_EQ(1, g_asked.calls);
}

TEST(AppUpdateCheckRoutines, AddressTestsAndEncoding) {
  struct Case {
    const char* url;
    bool plainHttps;
    bool allowedBase;
  };
  static const Case kCases[] = {
      {"https://a.example/x", true, true},   {"https://", false, false},
      {"https:///x", false, false},          {"https://u@host/", false, false},
      {"https://host\\x/", false, false},    {"https://host/a b", false, false},
      {"HTTPS://host/", false, false},       {"http://127.0.0.1", false, true},
      {"http://127.0.0.1:65535/x", false, true}, {"http://127.0.0.1:0", false, false},
      {"http://127.0.0.1:65536", false, false},  {"http://127.0.0.10", false, false},
      {"http://127.0.0.1@evil/", false, false},  {"http://localhost/", false, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.plainHttps, IsPlainHttpsUrl(c.url)) << c.url;
    EXPECT_EQ(c.allowedBase, IsAllowedBaseUrl(c.url)) << c.url;
  }
  // The slash is encoded too, and ü becomes two escapes because it is the two UTF-8 bytes C3 BC.
  NString encoded = UrlEncode("a b/ü~");
  EXPECT_STREQ("a%20b%2F%C3%BC~", StringData(&encoded));
  StringRelease(&encoded);
  // The control byte is dropped, leaving ZP/ and 200 nines, 203 characters, which are cut to 128.
  NString agent = UpdateUserAgent("Z\x01P", std::string(200, '9').c_str());
  EXPECT_EQ(128, StringLength(&agent));
  EXPECT_EQ(0, strncmp(StringData(&agent), "ZP/999", 6));
  StringRelease(&agent);
}

}  // namespace
