// The update check's portable parts: versions, the request, the result object, the override search and
// the updater client's seam.
#include <gtest/gtest.h>

#include <string>

#include "NimbusUI/UIWeb/NBridgeText.h"
#include "NimbusUI/UIWeb/NUpdateCheck.h"
#include "TempTree.h"
#include "TestText.h"
#include "net/NUpdaterClient.h"

namespace {

// The number is major * 10000 + minor * 100 + patch, so 1.2.3 gives 10203 and a fourth part is
// ignored. Parts may exceed 99 and then carry over: 1.100.0 gives 10000 + 10000 = 20000, the same
// as 2.0. Text that does not start with a number, after an optional v, gives 0.
TEST(UpdateCheckTest, VersionNumbers) {
  struct Case {
    const char* text;
    u64 want;
  };
  const Case kCases[] = {
      {"1.2.3", 10203},   {"v2.10", 21000},     {"3", 30000},   {"1.2.3.4", 10203},
      {"1.100.0", 20000}, {"V2.1.0-beta", 20100}, {"", 0},      {nullptr, 0},
      {"x1.2", 0},
      // Parts are capped, so absurd versions neither overflow nor wrap around to small numbers.
      {"99999999999999999999999.1", 999999999ull * 10000 + 100},
      {"1.99999999999999999999", 10000 + 999999999ull * 100},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, VersionToBuildNumber(c.text)) << (c.text ? c.text : "(null)");
}

// A URL passes only with https, a non-empty host and no user part, backslash or space. The app id
// is read from the first path segment on the platform host or from the subdomain of the product
// domain; other hosts give an empty id.
TEST(UpdateCheckTest, SafeHttpsUrlsAndAppIds) {
  EXPECT_TRUE(IsSafeHttpsUrl("https://dl.example.com/a.exe"));
  EXPECT_FALSE(IsSafeHttpsUrl("http://dl.example.com/"));
  EXPECT_FALSE(IsSafeHttpsUrl("https://user@evil.com/"));
  EXPECT_FALSE(IsSafeHttpsUrl("https://evil.com\\@good.com/"));
  EXPECT_FALSE(IsSafeHttpsUrl("https:///path"));
  EXPECT_FALSE(IsSafeHttpsUrl("https://a.com/ b"));
  EXPECT_EQ("cleaner", Take(AppIdFromUrl("https://" NIMBUS_UPDATE_PLATFORM_HOST "/cleaner?x=1")));
  EXPECT_EQ("tidy", Take(AppIdFromUrl("https://tidy." NIMBUS_PRODUCT_DOMAIN "/en/")));
  EXPECT_EQ("", Take(AppIdFromUrl("https://example.com/")));
}

TEST(UpdateCheckTest, CheckRequestFromArguments) {
  // One record serves all the cases, so each is released before the next fill. StringCopy gives
  // Take a handle of its own to release, which leaves the field in the record intact.
  NUpdateCheckFacts f;
  PrepareUpdateCheck(R"({"app":"my app","version":"v2.1.0","urlZh":"https://evil.com/x",
                        "urlEn":"https://my-app.)" NIMBUS_PRODUCT_DOMAIN R"(/download"})",
                     false, &f);
  EXPECT_EQ("zephra", Take(StringCopy(&f.appId)));  // a space is not allowed
  // No build was sent, so it is derived from the version: 2 * 10000 + 1 * 100. The leading v is
  // also gone from the query below.
  EXPECT_EQ(20100, f.build);
  EXPECT_EQ("https://" NIMBUS_UPDATE_PLATFORM_HOST "/zephra", Take(StringCopy(&f.zhPage)));
  EXPECT_EQ("https://zephra." NIMBUS_PRODUCT_DOMAIN, Take(StringCopy(&f.enPage)));  // page of another app
  std::string check = Take(StringCopy(&f.checkUrl));
  EXPECT_EQ("https://" NIMBUS_UPDATE_PLATFORM_HOST "/api/v1/update/check?app=zephra&version=2.1.0&build=20100", check);
  UpdateCheckFactsRelease(&f);

  // A build of 0 counts as absent and currentBuild is used, not the 10500 that version 1.5 would
  // give. With lang "en" the check goes to the app's own host instead of the platform host.
  PrepareUpdateCheck(R"({"appId":"tidy","currentVersion":"1.5","build":0,"currentBuild":10507,"lang":"en",
                        "urlEn":"https://TIDY.)" NIMBUS_PRODUCT_DOMAIN R"(/en/page","dataDir":"../x"})",
                     false, &f);
  EXPECT_EQ(10507, f.build);
  // A data folder that climbs out with ".." is dropped, leaving no name to search under.
  EXPECT_EQ("", Take(StringCopy(&f.dataDir)));
  // The host matches the app id regardless of case, and the page is then kept as it was typed.
  EXPECT_EQ("https://TIDY." NIMBUS_PRODUCT_DOMAIN "/en/page", Take(StringCopy(&f.siteUrl)));
  EXPECT_EQ("https://tidy." NIMBUS_PRODUCT_DOMAIN "/api/v1/update/check?app=tidy&version=1.5&build=10507",
            Take(StringCopy(&f.checkUrl)));
  UpdateCheckFactsRelease(&f);

  // Unreadable arguments still yield a complete request built from defaults, with build 10000
  // following from version 1.0.0.
  PrepareUpdateCheck("not json", false, &f);
  EXPECT_EQ("zephra", Take(StringCopy(&f.appId)));
  EXPECT_EQ("1.0.0", Take(StringCopy(&f.version)));
  EXPECT_EQ(10000, f.build);
  UpdateCheckFactsRelease(&f);
  // An id of 65 characters is too long and falls back to the default, like one with a forbidden
  // character.
  std::string app65(65, 'a');
  PrepareUpdateCheck(("{\"app\":\"" + app65 + "\"}").c_str(), false, &f);
  EXPECT_EQ("zephra", Take(StringCopy(&f.appId)));
  UpdateCheckFactsRelease(&f);
}

// Fixes the installed side at version 2.1.0, build 20100, so that cases differ only in the
// transfer status and the response body.
std::string Result(i32 status, const char* body) {
  return Take(BuildUpdateResult("tidy", "2.1.0", 20100, "https://zh/", "https://en/", "https://site/", "https://check/",
                                status, body));
}

// The first case pins the whole object, member order included; later ones look only for the
// members they concern. An update is reported here because 2.2.0 gives 20200, above the installed
// 20100.
TEST(UpdateCheckTest, ResultObject) {
  EXPECT_EQ(
      R"({"ok":true,"checkedOk":true,"hasUpdate":true,"app":"tidy","version":"2.2.0","currentVersion":"2.1.0",)"
      R"("currentVer":"v2.1.0","latestVersion":"2.2.0","latestVer":"v2.2.0","build":20100,"latestBuild":20200,)"
      R"("downloadUrl":"https://site/","url":"https://site/","siteUrl":"https://site/","officialUrl":"https://site/",)"
      R"("officialUrlZh":"https://zh/","officialUrlEn":"https://en/","checkUrl":"https://check/","notes":""})",
      Result(200, R"({"version":"2.2.0"})"));
  // A leading UTF-8 byte order mark is skipped, and the alternative member names are understood.
  // The control character in the notes is escaped again on the way out.
  std::string withUrl = Result(200, "\xEF\xBB\xBF{\"latest_version\":\"v3.0\",\"download_url\":\"https://dl/x.exe\","
                                    "\"changelog\":\"a\\nb\\u0001\"}");
  EXPECT_NE(std::string::npos, withUrl.find(R"("latestBuild":30000)"));
  EXPECT_NE(std::string::npos, withUrl.find(R"("downloadUrl":"https://dl/x.exe")"));
  EXPECT_NE(std::string::npos, withUrl.find(R"("notes":"a\nb\u0001")"));
  std::string userPart = Result(200, R"({"version":"9.0","url":"https://user@evil/"})");
  // A download address with a user part is not passed on; the site page takes its place.
  EXPECT_NE(std::string::npos, userPart.find(R"("downloadUrl":"https://site/")"));
  // An older version is still reported as the latest, but 20000 is below 20100, so there is no
  // update.
  std::string older = Result(200, R"({"version":"2.0.0","build":20000})");
  EXPECT_NE(std::string::npos, older.find(R"("hasUpdate":false)"));
  EXPECT_NE(std::string::npos, older.find(R"("latestVersion":"2.0.0")"));
  EXPECT_NE(std::string::npos, older.find(R"("latestBuild":20000)"));
  // Texts in a legacy encoding (here GBK) still give a result the bridge delivers: each bad byte is U+FFFD.
  std::string legacy = Result(200, "{\"version\":\"2.2.0\",\"notes\":\"\xB8\xFC\xD0\xC2\"}");
  // The reply check also refuses broken UTF-8, so copying the four raw bytes through would make
  // the whole result undeliverable.
  EXPECT_TRUE(IsJsonValueText(legacy.c_str())) << legacy;
  EXPECT_NE(std::string::npos, legacy.find(R"("hasUpdate":true)"));
  EXPECT_NE(std::string::npos, legacy.find("\"notes\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"));
  // Not a successful check: no transfer, another status, an empty body, and a body that is not an object.
  for (const std::string& r : {Result(-1, ""), Result(404, "{}"), Result(200, ""), Result(200, "0123456789"),
                               Result(200, "[1,2]"), Result(200, "{\"version\":")}) {
    EXPECT_NE(std::string::npos, r.find(R"("checkedOk":false,"hasUpdate":false)")) << r;
    // The latest build falls back to the installed one, so comparing the two numbers shows nothing
    // newer either.
    EXPECT_NE(std::string::npos, r.find(R"("latestBuild":20100)")) << r;
  }
}

// Picks its outcome from a word in the URL: "fail" sets its own error text and returns -1, "big"
// gives 70000 bytes, and other URLs give a small object.
i32 ScriptedTransport(NUpdaterClient* client, const char* url, NString* body) {
  if (strstr(url, "fail")) {
    StringAssignCStr(&client->lastError, "scripted failure");
    return -1;
  }
  // The temporary string lives until the end of this statement, so its pointer stays valid during
  // the assignment.
  StringAssignCStr(body, strstr(url, "big") ? std::string(70000, 'x').c_str() : "{\"version\":\"1\"}");
  return 200;
}

TEST(UpdateCheckTest, UpdaterClientSeam) {
  NUpdaterClient client;
  UpdaterClientInit(&client);
  EXPECT_EQ(15000, client.requestTimeoutMs);
  EXPECT_EQ(4194304, client.bodyLimit);
  EXPECT_STREQ("Nimbus-Updater/1.0", StringData(&client.userAgent));
  // Starts with old content to show that a failed fetch empties the body instead of leaving an
  // earlier response in it.
  NString body = StringFromCStr("stale");
  EXPECT_EQ(-1, UpdaterFetch(&client, "https://x/", &body));  // no transport yet
  EXPECT_STREQ("transport failure", StringData(&client.lastError));
  EXPECT_EQ(0, StringLength(&body));
  EXPECT_EQ(-1, UpdaterFetch(&client, "http://x/", &body));
  EXPECT_STREQ("https required", StringData(&client.lastError));
  EXPECT_EQ(-1, UpdaterFetch(&client, "", &body));
  // The operations are copied and the client pointed at the copy, so the table it started with
  // stays unchanged. The copy must outlive the client's use of it, which holds as the client is
  // destroyed before the test ends.
  NUpdaterClientOps scripted = *client.ops;
  scripted.fetch = ScriptedTransport;
  client.ops = &scripted;
  EXPECT_EQ(200, UpdaterFetch(&client, "https://ok/", &body));
  EXPECT_STREQ("{\"version\":\"1\"}", StringData(&body));
  // Success also clears the error text left by the refused fetches above.
  EXPECT_EQ(0, StringLength(&client.lastError));
  EXPECT_EQ(-1, UpdaterFetch(&client, "https://fail/", &body));
  // The transport's own message is kept; "transport failure" appeared earlier when no message had
  // been set.
  EXPECT_STREQ("scripted failure", StringData(&client.lastError));
  // The 70000 bytes now exceed the limit of 65536, so the fetch fails although the transport
  // itself returned 200.
  client.bodyLimit = 65536;
  EXPECT_EQ(-1, UpdaterFetch(&client, "https://big/", &body));
  EXPECT_STREQ("truncated response", StringData(&client.lastError));
  StringRelease(&body);
  UpdaterClientDestroy(&client);
}

// The override comes from the first folder that has one, in a fixed order: the page's data folder under
// roaming, local and local/Zephra, then the app id's folder under roaming and local.
TEST(UpdateCheckTest, OverrideSearchOrder) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  NUpdateCheckFacts f;
  PrepareUpdateCheck(R"({"appId":"tidy","version":"1.0","dataDir":"TidyData"})", false, &f);
  // Three of the five folders below depend on this name being accepted, so the test stops here if
  // it was not.
  ASSERT_EQ("TidyData", Take(StringCopy(&f.dataDir)));
  const std::string roaming = tree.Path("roaming"), local = tree.Path("local");
  struct Step {
    const char* folder;  // where the next override is written
    const char* text;
  };
  // Written from the last place searched to the first: each new file must win over all earlier ones.
  const Step kSteps[] = {{"local/tidy", "{\"v\":5}"},
                         {"roaming/tidy", "{\"v\":4}"},
                         {"local/Zephra/TidyData", "{\"v\":3}"},
                         {"local/TidyData", "{\"v\":2}"},
                         {"roaming/TidyData", "{\"v\":1}"}};
  EXPECT_EQ("", Take(FindUpdateOverride(&f, roaming.c_str(), local.c_str())));
  for (const Step& s : kSteps) {
    std::string dir = s.folder;
    // Creates the parents one level at a time: "local/Zephra/TidyData" first makes local, then
    // local/Zephra. Their results go unchecked, because a parent may exist from an earlier step;
    // only the final folder is asserted.
    for (size_t slash = dir.find('/'); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
      tree.MakeDir(dir.substr(0, slash));
    }
    ASSERT_TRUE(tree.MakeDir(dir));
    ASSERT_TRUE(tree.WriteFile(dir + "/update_override.json", s.text));
    EXPECT_EQ(s.text, Take(FindUpdateOverride(&f, roaming.c_str(), local.c_str()))) << s.folder;
  }
  // An empty file is no override.
  ASSERT_TRUE(tree.WriteFile("roaming/TidyData/update_override.json", ""));
  // The first folder's file is now empty, so the search moves on to local/TidyData and its value
  // 2.
  EXPECT_EQ("{\"v\":2}", Take(FindUpdateOverride(&f, roaming.c_str(), local.c_str())));
  // Without either root folder there is nowhere to search, and the result is empty.
  EXPECT_EQ("", Take(FindUpdateOverride(&f, nullptr, nullptr)));
  UpdateCheckFactsRelease(&f);
}

}  // namespace
