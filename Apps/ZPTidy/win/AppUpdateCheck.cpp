/*
 * Decides whether a newer build exists and renders the answer as JSON. Prepare first fills the
 * result with a complete "no update" answer; then either a local override text or the fetched body
 * goes through ParseReply and ApplyReply, which overwrite only fields the reply supplies. A failed
 * request or unparsable reply therefore still leaves versions and addresses in place, with
 * checkedOk at 0. The result owns its strings until UpdateCheckResultRelease.
 */
#include "AppUpdateCheck.h"

#include <string.h>

#include "NClasses/NJsonReader.h"
#include "NClasses/NPercentEncode.h"
#include "NClasses/NUtfConvert.h"
#include "NimbusUI/UIWeb/NUpdateCheck.h"
#include "net/NUpdaterClient.h"

namespace {

const char kPlatformOrigin[] = "https://" NIMBUS_UPDATE_PLATFORM_HOST;
const char kProductDomain[] = NIMBUS_PRODUCT_DOMAIN;
const i32 kRequestTimeoutMs = 4500;
const i64 kReplyLimit = 65536;

bool IsIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// 1 to 64 characters of the app-id alphabet (no '.').
bool IsPlainName(const char* text) {
  if (!text) return false;
  size_t n = strlen(text);
  if (n < 1 || n > 64) return false;
  for (size_t i = 0; i < n; ++i)
    if (!IsIdChar(text[i])) return false;
  return true;
}

// Drops one leading letter: "v1.0.19" gives "1.0.19". Null passes through, and the returned
// pointer lies inside the caller's text.
const char* StripV(const char* version) {
  return version && (*version == 'v' || *version == 'V') ? version + 1 : version;
}

// A member's text when it is a JSON string without an embedded NUL; null otherwise.
const char* StringMember(const NJsonValue* object, const char* name) {
  const NJsonValue* v = JsonObjectGet(object, name);
  // An embedded NUL makes strlen shorter than the stored length; such a text is refused rather
  // than used cut off.
  if (JsonType(v) != kJsonString || strlen(JsonString(v)) != JsonStringLength(v)) return nullptr;
  return JsonString(v);
}

// The first member's non-empty string, else the second's.
const char* EitherString(const NJsonValue* object, const char* first, const char* second) {
  const char* text = StringMember(object, first);
  if (text && *text) return text;
  text = StringMember(object, second);
  return text && *text ? text : nullptr;
}

// A build number: a whole number from 1 to 2^53.
u64 BuildMember(const NJsonValue* object, const char* name) {
  const NJsonValue* v = JsonObjectGet(object, name);
  if (JsonType(v) != kJsonNumber) return 0;
  double d = JsonNumber(v);
  // The negated comparison also refuses NaN, and the bounds are tested before the cast, so u64(d)
  // stays defined. 10019 passes; 10019.5 fails because it truncates to 10019. A return of 0 means
  // there is no usable number.
  if (!(d >= 1) || d > 9007199254740992.0 || d != double(u64(d))) return 0;
  return u64(d);
}

NString SchemeAndHost(const char* url) {
  const char* scheme = strstr(url, "://");
  // The search starts after "://" so that the scheme's own slashes do not end it. Without a scheme
  // or a path the whole text is copied.
  const char* end = scheme ? strchr(scheme + 3, '/') : nullptr;
  return end ? StringFromData(url, i32(end - url)) : StringFromCStr(url);
}

// The override in the folder name (after prefix, folders between) below base, a user's application-data
// folder; names outside the app-id alphabet are not looked up.
NString OverrideIn(const char* base, const char* prefix, const char* name) {
  // The alphabet has no dot, slash or backslash, so the name stays a single folder below base. The
  // prefix is not checked here; FindOverride passes fixed texts.
  if (!base || !*base || !IsPlainName(name)) return StringNull();
  NString folder = StringFromCStr(prefix);
  StringAppendCStr(&folder, name);
  NString text = ReadUpdateOverride(base, StringData(&folder));
  StringRelease(&folder);
  return text;
}

// The first override found, in the fixed order of folders and names. Only the user's own roaming and
// local folders are searched (AppUpdateCheck.h).
NString FindOverride(const UpdateIdentity* id, const UpdateFolders* folders, const char* app) {
  struct Place {
    const char* base;
    const char* prefix;
    const char* name;
  };
  // The order is the priority: the data-folder name comes first, then the program name, then the
  // app id. Moving a row changes which file wins when several exist.
  const Place kPlaces[] = {{folders->roaming, "", id->dataDirName},   {folders->local, "", id->dataDirName},
                           {folders->local, "Zephra\\", id->dataDirName}, {folders->roaming, "", id->appName},
                           {folders->local, "Zephra\\", id->appName},    {folders->roaming, "", app},
                           {folders->local, "", app}};
  NString text = StringNull();
  for (const Place& p : kPlaces) {
    text = OverrideIn(p.base, p.prefix, p.name);
    // The first non-empty text ends the search, whatever it contains. Empty ones are released
    // before the next try.
    if (StringLength(&text) > 0) break;
    StringRelease(&text);
  }
  return text;
}

void Prepare(const UpdateIdentity* id, UpdateCheckResult* r) {
  // Old contents are wiped without being released, so a result that is reused must go through
  // UpdateCheckResultRelease first.
  memset(r, 0, sizeof *r);
  r->app = StringFromCStr(IsPlainName(id->appId) ? id->appId : "zephra");
  const char* version = StripV(id->version);
  r->currentVersion = StringFromCStr(version && *version ? version : "1.0.0");
  // A nonzero build from the identity wins; otherwise the version text is converted, and 10000 is
  // used when that gives 0. The build sent and compared is thus never 0.
  r->build = id->build ? id->build : VersionToBuildNumber(StringData(&r->currentVersion));
  if (r->build == 0) r->build = 10000;
  // Fallback addresses made from the app id: it becomes the path on the platform host for Chinese
  // and the subdomain of the product domain for English. The identity's own addresses replace them
  // only if IsAllowedBaseUrl accepts them.
  NString zh = StringFromCStr(kPlatformOrigin);
  StringAppendChar(&zh, '/');
  StringAppend(&zh, &r->app);
  NString en = StringFromCStr("https://");
  StringAppend(&en, &r->app);
  StringAppendChar(&en, '.');
  StringAppendCStr(&en, kProductDomain);
  r->officialUrlZh = id->siteUrlZh && *id->siteUrlZh && IsAllowedBaseUrl(id->siteUrlZh) ? StringFromCStr(id->siteUrlZh) : StringCopy(&zh);
  r->officialUrlEn = id->siteUrlEn && *id->siteUrlEn && IsAllowedBaseUrl(id->siteUrlEn) ? StringFromCStr(id->siteUrlEn) : StringCopy(&en);
  StringRelease(&zh);
  StringRelease(&en);
  r->siteUrl = StringCopy(id->english ? &r->officialUrlEn : &r->officialUrlZh);
  // Until a reply says otherwise, the download leads to the site and the latest version equals the
  // current one.
  r->downloadUrl = StringCopy(&r->siteUrl);
  r->latestVersion = StringCopy(&r->currentVersion);
  r->latestBuild = r->build;
  r->notes = StringFromCStr("");
  // Only the scheme and host of the English site are kept, since the service path is appended next
  // and a site path must not precede it.
  r->checkUrl = id->english ? SchemeAndHost(StringData(&r->officialUrlEn)) : StringFromCStr(kPlatformOrigin);
  StringAppendCStr(&r->checkUrl, "/api/v1/update/check?app=");
  PercentEncodeAppend(&r->checkUrl, StringData(&r->app), nullptr);
  StringAppendCStr(&r->checkUrl, "&version=");
  PercentEncodeAppend(&r->checkUrl, StringData(&r->currentVersion), nullptr);
  NString build = StringNull();
  StringFormat(&build, "&build=%llu", (unsigned long long)r->build);
  StringAppend(&r->checkUrl, &build);
  StringRelease(&build);
}

// Returns the status UpdaterFetch reports; ParseReply goes on only for 200. The client lives for
// this one request, so no client state carries over to the next check.
i32 Fetch(const UpdateIdentity* id, const UpdateCheckResult* r, const NUpdaterClientOps* ops, NString* body) {
  NUpdaterClient client;
  UpdaterClientInit(&client);
  if (ops) client.ops = ops;
  client.requestTimeoutMs = kRequestTimeoutMs;
  client.bodyLimit = kReplyLimit;
  NString agent = UpdateUserAgent(id->appName && *id->appName ? id->appName : StringData(&r->app),
                                  StringData(&r->currentVersion));
  StringAssign(&client.userAgent, &agent);
  StringRelease(&agent);
  i32 status = UpdaterFetch(&client, StringData(&r->checkUrl), body);
  UpdaterClientDestroy(&client);
  return status;
}

void ApplyReply(const NJsonValue* root, UpdateCheckResult* r) {
  // Means that a JSON object arrived, not that it held a usable version or build.
  r->checkedOk = 1;
  const char* version = StripV(EitherString(root, "version", "latest_version"));
  // EitherString has already dropped empty texts, so this case is a version of just "v".
  if (version && !*version) version = "1.0.0";
  u64 build = BuildMember(root, "build");
  if (build == 0) build = BuildMember(root, "latest_build");
  const char* download = EitherString(root, "download_url", "url");
  if (download && IsPlainHttpsUrl(download)) StringAssignCStr(&r->downloadUrl, download);
  const char* notes = EitherString(root, "notes", "changelog");
  if (notes) StringAssignCStr(&r->notes, notes);
  // The version text decides only when neither build member held a usable number.
  if (build < 1) build = VersionToBuildNumber(version);
  // With an own build of 10019, a reply of 10020 sets hasUpdate and latestBuild. A reply of 10019
  // or lower takes the other branch, which records the service's version and build but raises no
  // flag.
  if (build > r->build) {
    r->hasUpdate = 1;
    r->latestBuild = build;
    if (version) StringAssignCStr(&r->latestVersion, version);
  } else if (version) {
    StringAssignCStr(&r->latestVersion, version);
    if (build != 0) r->latestBuild = build;
  }
}

void ParseReply(const char* body, UpdateCheckResult* r) {
  if (r->status != 200 || !body || !*body) return;
  // Skips a UTF-8 byte order mark, which an override file may carry. The comparison stops at a
  // NUL, so bodies shorter than three bytes are fine.
  if (strncmp(body, "\xEF\xBB\xBF", 3) == 0) body += 3;
  NJsonValue root;
  if (JsonParse(&root, body) != kJsonOk) return;
  // The texts ApplyReply reads belong to this tree, so it has to finish before JsonFree.
  if (JsonType(&root) == kJsonObject) ApplyReply(&root, r);
  JsonFree(&root);
}

// The fragment closes the previous value's quote, names the member and opens the new quote. The
// calls therefore depend on their order, and the last value is closed by the caller.
void AppendText(NString* out, const char* fragment, const NString* value) {
  StringAppendCStr(out, fragment);
  NString escaped = JsonEscape(StringData(value));
  StringAppend(out, &escaped);
  StringRelease(&escaped);
}

}  // namespace

void UpdateCheckResultRelease(UpdateCheckResult* r) {
  // A string added to UpdateCheckResult must be listed here as well, or it leaks.
  NString* all[] = {&r->app,     &r->currentVersion, &r->latestVersion, &r->downloadUrl, &r->siteUrl,
                    &r->officialUrlZh, &r->officialUrlEn, &r->checkUrl, &r->notes};
  for (NString* s : all) StringRelease(s);
}

void CheckForUpdateIn(const UpdateIdentity* id, const UpdateFolders* folders, const NUpdaterClientOps* ops,
                      UpdateCheckResult* out) {
  Prepare(id, out);
  NString body = id->useOverride ? FindOverride(id, folders, StringData(&out->app)) : StringNull();
  // A non-empty override counts as a 200 reply and no request is sent, even when its text then
  // fails to parse.
  if (StringLength(&body) > 0) out->status = 200;
  else out->status = Fetch(id, out, ops, &body);
  ParseReply(StringData(&body), out);
  StringRelease(&body);
}

NString UpdateResultJson(const UpdateCheckResult* r) {
  // The "ok" member is fixed at true; whether the check itself succeeded is told by "checkedOk".
  NString out = StringFromCStr("{\"ok\":true,\"checkedOk\":");
  StringAppendCStr(&out, r->checkedOk ? "true," : "false,");
  StringAppendCStr(&out, "\"hasUpdate\":");
  StringAppendCStr(&out, r->hasUpdate ? "true," : "false,");
  NString currentVer = StringFromCStr("v"), latestVer = StringFromCStr("v");
  StringAppend(&currentVer, &r->currentVersion);
  StringAppend(&latestVer, &r->latestVersion);
  AppendText(&out, "\"app\":\"", &r->app);
  AppendText(&out, "\",\"version\":\"", &r->latestVersion);
  AppendText(&out, "\",\"currentVersion\":\"", &r->currentVersion);
  AppendText(&out, "\",\"currentVer\":\"", &currentVer);
  AppendText(&out, "\",\"latestVersion\":\"", &r->latestVersion);
  AppendText(&out, "\",\"latestVer\":\"", &latestVer);
  NString builds = StringNull();
  // Ends on a bare number, which is why the next fragment starts with a comma and not with a
  // closing quote.
  StringFormat(&builds, "\",\"build\":%llu,\"latestBuild\":%llu", (unsigned long long)r->build,
               (unsigned long long)r->latestBuild);
  StringAppend(&out, &builds);
  AppendText(&out, ",\"downloadUrl\":\"", &r->downloadUrl);
  AppendText(&out, "\",\"url\":\"", &r->downloadUrl);
  AppendText(&out, "\",\"siteUrl\":\"", &r->siteUrl);
  AppendText(&out, "\",\"officialUrl\":\"", &r->siteUrl);
  AppendText(&out, "\",\"officialUrlZh\":\"", &r->officialUrlZh);
  AppendText(&out, "\",\"officialUrlEn\":\"", &r->officialUrlEn);
  AppendText(&out, "\",\"checkUrl\":\"", &r->checkUrl);
  AppendText(&out, "\",\"notes\":\"", &r->notes);
  StringAppendCStr(&out, "\"}");
  StringRelease(&currentVer);
  StringRelease(&latestVer);
  StringRelease(&builds);
  // The service or an override file may send another encoding; the bridge takes only UTF-8.
  return WellFormedUtf8(out);
}

bool IsPlainHttpsUrl(const char* text) { return IsSafeHttpsUrl(text); }

bool IsAllowedBaseUrl(const char* text) {
  if (IsPlainHttpsUrl(text)) return true;
  if (!text || strncmp(text, "http://", 7) != 0) return false;
  const char* authority = text + 7;
  const char* end = authority;
  while (*end && *end != '/' && *end != '?' && *end != '#') ++end;
  for (const char* p = authority; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c == 0x7F || c == '@' || c == '\\') return false;
  }
  size_t hostLength = strlen("127.0.0.1");
  if (size_t(end - authority) < hostLength || strncmp(authority, "127.0.0.1", hostLength) != 0) return false;
  const char* port = authority + hostLength;
  if (port == end) return true;
  // The distance includes the colon, so 2 to 6 means one to five digits. The largest value, 99999,
  // fits in u32 before the range test.
  if (*port != ':' || end - port < 2 || end - port > 6) return false;
  u32 value = 0;
  for (const char* p = port + 1; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + u32(*p - '0');
  }
  return value >= 1 && value <= 65535;
}

NString UrlEncode(const char* text) {
  NString out = StringFromCStr("");
  PercentEncodeAppend(&out, text, nullptr);
  return out;
}

NString UpdateUserAgent(const char* name, const char* version) {
  NString out = StringFromCStr("");
  const char* parts[3] = {name ? name : "", "/", version ? version : ""};
  // The limit counts kept characters over all three parts, so a long name can crowd out the
  // version. Dropping control characters keeps a CR or LF from breaking the request header.
  for (const char* part : parts)
    for (const char* p = part; *p && StringLength(&out) < 128; ++p)
      if (*p >= 0x20 && *p <= 0x7E) StringAppendChar(&out, *p);
  if (StringLength(&out) == 0) StringAssignCStr(&out, "Zephra/1.0.0");
  return out;
}
