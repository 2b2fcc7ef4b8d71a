/*
 * Turns the page's arguments into checked facts and a request URL, and turns the service's answer,
 * or the text of a local override, into the JSON the page receives. PrepareUpdateCheck comes first
 * and fills an NUpdateCheckFacts, whose strings the caller owns until UpdateCheckFactsRelease.
 * FindUpdateOverride and UpdateResultFor then only read those facts, and BuildUpdateResult works
 * from plain strings. A page URL, id or download link that fails its check is replaced by a
 * default rather than reported, so the caller still gets a usable request and result.
 */
#include "NUpdateCheck.h"

#include <string.h>

#include "NClasses/NJsonEscape.h"
#include "NClasses/NJsonReader.h"
#include "NClasses/NPercentEncode.h"
#include "NClasses/NUtfConvert.h"

namespace {

const char kPlatformBase[] = "https://" NIMBUS_UPDATE_PLATFORM_HOST "/";
const char kCheckPath[] = "/api/v1/update/check?app=";
const u64 kVersionPartLimit = 999999999;  // keeps a * 10000 far from overflow

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (Lower(*text) != Lower(*prefix)) return false;
  return true;
}

bool IsIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// These names end up in host names, URL paths and folder names, so dots, slashes and backslashes
// are refused and the length is held to 1 to 64.
bool IsPlainName(const NString* s) {
  i32 n = StringLength(s);
  if (n < 1 || n > 64) return false;
  const char* p = StringData(s);
  for (i32 i = 0; i < n; ++i)
    if (!IsIdChar(p[i])) return false;
  return true;
}

void AppendPercentEncoded(NString* out, const char* text) { PercentEncodeAppend(out, text, nullptr); }

// A member's text when it is a non-empty JSON string.
const char* StringMember(const NJsonValue* object, const char* name) {
  const NJsonValue* v = JsonObjectGet(object, name);
  if (JsonType(v) != kJsonString || JsonStringLength(v) == 0) return nullptr;
  // A string holding a NUL would be read as its prefix; such a value is not used.
  if (strlen(JsonString(v)) != JsonStringLength(v)) return nullptr;
  return JsonString(v);
}

bool NumberMember(const NJsonValue* object, const char* name, double* out) {
  const NJsonValue* v = JsonObjectGet(object, name);
  if (JsonType(v) != kJsonNumber) return false;
  *out = JsonNumber(v);
  return true;
}

// Truncated toward zero and kept in a range where every later sum and print stays exact.
i64 ToBuild(double d) {
  // The negated test also sends NaN to 0. PrepareUpdateCheck and BuildUpdateResult take 0 as no
  // build given and look elsewhere.
  if (!(d >= 1)) return 0;
  if (d > 1e15) return i64(1e15);
  return i64(d);
}

const char* StripV(const char* version) {
  return version && (*version == 'v' || *version == 'V') ? version + 1 : version;
}

// The name is written unescaped, so it must be plain text like the literals passed below. A null
// text is written as an empty string.
void AppendMember(NString* out, const char* name, const char* text, bool first = false) {
  if (!first) StringAppendChar(out, ',');
  StringAppendChar(out, '"');
  StringAppendCStr(out, name);
  StringAppendCStr(out, "\":\"");
  JsonEscapeAppend(out, text ? text : "");
  StringAppendChar(out, '"');
}

}  // namespace

NString JsonEscape(const char* text) {
  NString out = StringFromCStr("");
  JsonEscapeAppend(&out, text);
  return out;
}

// "v1.10" gives 1 * 10000 + 10 * 100 = 11000, and "1.2-rc" stops at the dash and gives 10200. Text
// that does not start with a number gives 0, which callers treat as unknown.
u64 VersionToBuildNumber(const char* text) {
  if (!text || !*text) return 0;
  const char* p = StripV(text);
  u64 parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    while (*p >= '0' && *p <= '9') {
      // Digits past the limit are still consumed so that the next dot is found: "12345678901"
      // grows to 1234567890, ignores its last digit and is then capped below.
      if (parts[i] <= kVersionPartLimit) parts[i] = parts[i] * 10 + u64(*p - '0');
      ++p;
    }
    if (parts[i] > kVersionPartLimit) parts[i] = kVersionPartLimit;
    if (*p != '.') break;
    ++p;
  }
  return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

bool IsSafeHttpsUrl(const char* url) {
  if (!url || strncmp(url, "https://", 8) != 0) return false;
  for (const char* p = url; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c == 0x7F) return false;
  }
  const char* authority = url + 8;
  const char* end = authority;
  while (*end && *end != '/' && *end != '?' && *end != '#') ++end;
  if (end == authority || *authority == '@') return false;
  for (const char* p = authority; p < end; ++p)
    if (*p == '@' || *p == '\\') return false;
  return true;
}

NString AppIdFromUrl(const char* url) {
  if (!url) return StringNull();
  const char* host = strstr(url, NIMBUS_UPDATE_PLATFORM_HOST "/");
  if (host) {
    const char* start = host + strlen(NIMBUS_UPDATE_PLATFORM_HOST "/");
    const char* end = start;
    while (*end && *end != '/' && *end != '?' && *end != '#') ++end;
    if (end > start) return StringFromData(start, i32(end - start));
  }
  const char* scheme = strstr(url, "://");
  if (!scheme) return StringNull();
  const char* start = scheme + 3;
  const char* brand = strstr(start, "." NIMBUS_PRODUCT_BRAND ".");
  if (brand && brand > start) return StringFromData(start, i32(brand - start));
  return StringNull();
}

void PrepareUpdateCheck(const char* args, bool englishInEffect, NUpdateCheckFacts* out) {
  memset(out, 0, sizeof *out);
  NJsonValue root;
  bool parsed = args && JsonParse(&root, args) == kJsonOk;
  // With obj null each member reads as missing and the defaults apply. The parsed flag is kept
  // apart because root has to be freed even when it is not an object.
  const NJsonValue* obj = parsed && JsonType(&root) == kJsonObject ? &root : nullptr;
  auto member = [obj](const char* name) { return obj ? StringMember(obj, name) : nullptr; };

  // The texts member returns belong to root, so they must be copied or used before JsonFree at the
  // end.
  const char* app = member("app");
  if (!app) app = member("appId");
  out->appId = StringFromCStr(app ? app : "");
  out->appName = StringFromCStr(member("appName") ? member("appName") : "");
  const char* version = member("version");
  if (!version) version = member("currentVersion");
  double number = 0;
  i64 build = 0;
  // 42.9 becomes 42, while 0.5 becomes 0 and lets "currentBuild" be tried.
  if (obj && NumberMember(obj, "build", &number)) build = ToBuild(number);
  if (build == 0 && obj && NumberMember(obj, "currentBuild", &number)) build = ToBuild(number);
  out->dataDir = StringFromCStr(member("dataDir") ? member("dataDir") : "");
  const char* zh = member("urlZh");
  if (!zh) zh = member("url");
  const char* en = member("urlEn");
  const char* lang = member("lang");
  bool english = englishInEffect || (lang && (strcmp(lang, "en") == 0 || strcmp(lang, "en-US") == 0));

  if (StringLength(&out->appId) == 0) {
    NString fromZh = AppIdFromUrl(zh);
    if (StringLength(&fromZh) == 0) {
      StringRelease(&fromZh);
      fromZh = AppIdFromUrl(en);
    }
    StringAssign(&out->appId, &fromZh);
    StringRelease(&fromZh);
  }
  // The id becomes a host label and a path segment below, so a bad one is replaced. A bad data
  // folder is emptied, which makes FindUpdateOverride pass over the places built from it.
  if (!IsPlainName(&out->appId)) StringAssignCStr(&out->appId, "zephra");
  if (!IsPlainName(&out->dataDir)) StringAssignCStr(&out->dataDir, "");

  const char* stripped = StripV(version);
  out->version = StringFromCStr(stripped && *stripped ? stripped : "1.0.0");
  // A version without a usable number counts as 10000, the build of "1.0.0".
  if (build == 0) {
    u64 computed = VersionToBuildNumber(StringData(&out->version));
    build = computed ? i64(computed) : 10000;
  }
  out->build = build;

  NString platformPage = StringFromCStr(kPlatformBase);
  StringAppend(&platformPage, &out->appId);
  NString productSite = StringFromCStr("https://");
  StringAppend(&productSite, &out->appId);
  StringAppendCStr(&productSite, "." NIMBUS_PRODUCT_DOMAIN);

  if (zh && IsSafeHttpsUrl(zh) && strncmp(zh, kPlatformBase, strlen(kPlatformBase)) == 0)
    out->zhPage = StringFromCStr(zh);
  else
    out->zhPage = StringCopy(&platformPage);
  bool enOk = false;
  if (en && IsSafeHttpsUrl(en)) {
    size_t siteLength = size_t(StringLength(&productSite));
    enOk = (strlen(en) == siteLength && StartsWithNoCase(en, StringData(&productSite))) ||
           (StartsWithNoCase(en, StringData(&productSite)) && en[siteLength] == '/');
  }
  out->enPage = enOk ? StringFromCStr(en) : StringCopy(&productSite);
  out->siteUrl = StringCopy(english ? &out->enPage : &out->zhPage);

  if (english) {
    out->checkUrl = StringCopy(&productSite);
  } else {
    out->checkUrl = StringFromCStr(kPlatformBase);
    // kCheckPath brings its own slash, so the base gives up its last one.
    StringSetLength(&out->checkUrl, StringLength(&out->checkUrl) - 1);
  }
  StringAppendCStr(&out->checkUrl, kCheckPath);
  AppendPercentEncoded(&out->checkUrl, StringData(&out->appId));
  StringAppendCStr(&out->checkUrl, "&version=");
  AppendPercentEncoded(&out->checkUrl, StringData(&out->version));
  NString tail = StringNull();
  StringFormat(&tail, "&build=%llu", (unsigned long long)out->build);
  StringAppend(&out->checkUrl, &tail);
  StringRelease(&tail);
  StringRelease(&platformPage);
  StringRelease(&productSite);
  if (parsed) JsonFree(&root);
}

void UpdateCheckFactsRelease(NUpdateCheckFacts* f) {
  // Holds every NString of the struct; a string field added there has to be added here or it
  // leaks.
  NString* all[] = {&f->appId, &f->appName, &f->version, &f->dataDir, &f->zhPage,
                    &f->enPage, &f->siteUrl, &f->checkUrl};
  for (NString* s : all) StringRelease(s);
}

NString BuildUpdateResult(const char* appId, const char* currentVersion, i64 currentBuild, const char* zhPage,
                          const char* enPage, const char* siteUrl, const char* checkUrl, i32 status,
                          const char* body) {
  // The result starts as not checked and no update, with the latest version equal to the current
  // one and the download link set to the site. Only status 200 with a JSON object changes that.
  bool checkedOk = false, hasUpdate = false;
  NString latestVersion = StringFromCStr(currentVersion ? currentVersion : "");
  i64 latestBuild = currentBuild;
  NString downloadUrl = StringFromCStr(siteUrl ? siteUrl : "");
  NString notes = StringFromCStr("");
  if (status == 200 && body && *body) {
    const char* text = body;
    // Skips a UTF-8 byte order mark. The tests run left to right, so a body shorter than three
    // bytes stops at its terminator.
    if ((unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB && (unsigned char)text[2] == 0xBF) text += 3;
    NJsonValue root;
    if (JsonParse(&root, text) == kJsonOk) {
      // Only an object is an answer of the service; anything else (an error page, a proxy's text) is not
      // a successful check.
      if (JsonType(&root) == kJsonObject) {
        checkedOk = true;
        const char* version = StringMember(&root, "version");
        if (!version) version = StringMember(&root, "latest_version");
        // "latestVer" below puts a "v" in front again, so keeping this one would give "vv1.2.3".
        version = StripV(version);
        double number = 0;
        i64 build = 0;
        // A "build" below 1 counts as absent and lets "latest_build" be tried.
        if (NumberMember(&root, "build", &number) && number >= 1) build = ToBuild(number);
        else if (NumberMember(&root, "latest_build", &number)) build = ToBuild(number);
        const char* download = StringMember(&root, "download_url");
        if (!download) download = StringMember(&root, "url");
        const char* note = StringMember(&root, "notes");
        if (!note) note = StringMember(&root, "changelog");
        if (download && IsSafeHttpsUrl(download)) StringAssignCStr(&downloadUrl, download);
        if (note) StringAssignCStr(&notes, note);
        // Without a build number the version decides: "1.2.0" gives 10200, which is newer than a
        // current build of 10100.
        if (build < 1) build = i64(VersionToBuildNumber(version && *version ? version : currentVersion));
        if (build > currentBuild) {
          hasUpdate = true;
          if (version && *version) StringAssignCStr(&latestVersion, version);
          latestBuild = build;
        } else if (version && *version) {
          // Not newer, yet the service's version and build are still reported as the latest, even
          // when they are lower than the current ones.
          StringAssignCStr(&latestVersion, version);
          if (build != 0) latestBuild = build;
        }
      }
      JsonFree(&root);
    }
  }
  // "ok" is true even when the service could not be asked; "checkedOk" tells whether the check
  // worked.
  NString out = StringFromCStr("{\"ok\":true,\"checkedOk\":");
  StringAppendCStr(&out, checkedOk ? "true" : "false");
  StringAppendCStr(&out, ",\"hasUpdate\":");
  StringAppendCStr(&out, hasUpdate ? "true" : "false");
  AppendMember(&out, "app", appId);
  AppendMember(&out, "version", StringData(&latestVersion));
  AppendMember(&out, "currentVersion", currentVersion);
  NString currentVer = StringFromCStr("v");
  StringAppendCStr(&currentVer, currentVersion ? currentVersion : "");
  AppendMember(&out, "currentVer", StringData(&currentVer));
  AppendMember(&out, "latestVersion", StringData(&latestVersion));
  NString latestVer = StringFromCStr("v");
  StringAppend(&latestVer, &latestVersion);
  AppendMember(&out, "latestVer", StringData(&latestVer));
  NString builds = StringNull();
  StringFormat(&builds, ",\"build\":%llu,\"latestBuild\":%llu", (unsigned long long)currentBuild,
               (unsigned long long)latestBuild);
  StringAppend(&out, &builds);
  AppendMember(&out, "downloadUrl", StringData(&downloadUrl));
  AppendMember(&out, "url", StringData(&downloadUrl));
  AppendMember(&out, "siteUrl", siteUrl);
  AppendMember(&out, "officialUrl", siteUrl);
  AppendMember(&out, "officialUrlZh", zhPage);
  AppendMember(&out, "officialUrlEn", enPage);
  AppendMember(&out, "checkUrl", checkUrl);
  AppendMember(&out, "notes", StringData(&notes));
  StringAppendChar(&out, '}');
  NString* temps[] = {&latestVersion, &downloadUrl, &notes, &currentVer, &latestVer, &builds};
  for (NString* s : temps) StringRelease(s);
  return WellFormedUtf8(out);
}

namespace {

NString OverrideIn(const NString* base, const char* prefix, const char* name) {
  // Without a name the folder would be the base or the prefix alone, so that place is passed over.
  if (StringLength(base) == 0 || !name || !*name) return StringNull();
  NString folder = StringFromCStr(prefix);
  StringAppendCStr(&folder, name);
  NString text = ReadUpdateOverride(StringData(base), StringData(&folder));
  StringRelease(&folder);
  return text;
}

}  // namespace

NString FindUpdateOverride(const NUpdateCheckFacts* f, const char* roamingDir, const char* localDir) {
  NString roaming = StringFromCStr(roamingDir ? roamingDir : ""), local = StringFromCStr(localDir ? localDir : "");
  struct Place {
    const NString* base;
    const char* prefix;  // folders between the base and the named one
    const char* name;
  };
  const char* dataDir = StringData(&f->dataDir);
  const char* appId = StringData(&f->appId);
  const Place kPlaces[] = {{&roaming, "", dataDir}, {&local, "", dataDir}, {&local, "Zephra\\", dataDir},
                           {&roaming, "", appId},   {&local, "", appId}};
  NString text = StringNull();
  for (const Place& p : kPlaces) {
    text = OverrideIn(p.base, p.prefix, p.name);
    // The first text found leaves the loop unreleased, and the caller has to release it.
    if (StringLength(&text) > 0) break;
    StringRelease(&text);
  }
  StringRelease(&roaming);
  StringRelease(&local);
  return text;
}

NString UpdateResultFor(const NUpdateCheckFacts* f, i32 status, const char* body) {
  return BuildUpdateResult(StringData(&f->appId), StringData(&f->version), f->build, StringData(&f->zhPage),
                           StringData(&f->enPage), StringData(&f->siteUrl), StringData(&f->checkUrl), status, body);
}

