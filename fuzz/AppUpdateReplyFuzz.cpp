// fuzz-option: link:zptidy_app
// The update service's reply (or an override file) on arbitrary bytes, through a transfer client whose
// GET hands them back. Beyond memory safety: the reply to the page always parses as one JSON object and is
// well-formed UTF-8, and a download address other than the site's is a plain https one. The memory
// view's pid scan reads the same bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "AppUpdateCheck.h"
#include "MemoryOptimize.h"
#include "NClasses/NJsonReader.h"
#include "NClasses/NRuntime.h"
#include "NClasses/NUtfConvert.h"
#include "net/NUpdaterClient.h"

namespace {

const char* g_body;

i32 Transport(NUpdaterClient*, const char*, NString* body) {
  StringAssignCStr(body, g_body);
  return 200;
}

const NUpdaterClientOps kOps = {Transport, nullptr, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = RuntimeInitMainThread();
  (void)started;
  if (size > 1 << 16) return 0;
  char* text = static_cast<char*>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = 0;
  (void)PidArgument(text);
  g_body = text;
  UpdateIdentity id = {"zptidy", "ZPTidy", "1.0.19", 10019, "", "", "", 0, 0};
  UpdateFolders folders = {"", ""};
  UpdateCheckResult result;
  CheckForUpdateIn(&id, &folders, &kOps, &result);
  if (StringLength(&result.downloadUrl) > 0 && !StringEquals(&result.downloadUrl, &result.siteUrl) &&
      !IsPlainHttpsUrl(StringData(&result.downloadUrl)))
    abort();
  NString json = UpdateResultJson(&result);
  NJsonValue root;
  if (JsonParse(&root, StringData(&json)) != kJsonOk || JsonType(&root) != kJsonObject) abort();
  JsonFree(&root);
  NString again = WellFormedUtf8(StringCopy(&json));
  if (!StringEquals(&again, &json)) abort();
  StringRelease(&again);
  StringRelease(&json);
  UpdateCheckResultRelease(&result);
  free(text);
  return 0;
}
