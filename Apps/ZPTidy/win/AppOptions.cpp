/*
 * Turns the command line into an AppOptions record and applies two byte-level checks to start-up
 * text. Flags that are not given stay 0, and the record's strings are freed by AppOptionsRelease.
 */
#include "AppOptions.h"

#include <string.h>

#include "NClasses/NDictionary.h"

void ParseAppOptions(int argc, char** argv, AppOptions* out) {
  *out = AppOptions();
  out->reportFile = StringFromCStr("zephra_selftest.txt");
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    if (strcmp(argv[i], "--selftest") == 0) {
      out->selfTest = 1;
      // A next argument that begins with '-' is not taken as the report name: "--selftest
      // --devtools" keeps the default name, and the next turn still sets devTools.
      if (i + 1 < argc && argv[i + 1] && argv[i + 1][0] != '-') StringAssignCStr(&out->reportFile, argv[++i]);
    }
    if (strcmp(argv[i], "--elevated-relaunch") == 0) out->elevatedRelaunch = 1;
    if (strcmp(argv[i], "--devtools") == 0) out->devTools = 1;
    if (strcmp(argv[i], "--shot") == 0) {
      StringAssignCStr(&out->shotFile, i + 1 < argc && argv[i + 1] ? argv[i + 1] : "zptidy.png");
      // As the last argument, "--shot" has no value to step over and the file becomes
      // "zptidy.png".
      if (i + 1 < argc) ++i;
    }
    if (strcmp(argv[i], "--page") == 0) {
      StringAssignCStr(&out->pageId, i + 1 < argc && argv[i + 1] ? argv[i + 1] : "");
      if (i + 1 < argc) ++i;
    }
    // A trailing "--lang" without a value is ignored, so hasLang stays 0.
    if (strcmp(argv[i], "--lang") == 0 && i + 1 < argc) {
      out->hasLang = 1;
      StringAssignCStr(&out->lang, argv[++i] ? argv[i] : "");
    }
  }
}

void AppOptionsRelease(AppOptions* options) {
  StringRelease(&options->reportFile);
  StringRelease(&options->shotFile);
  StringRelease(&options->pageId);
  StringRelease(&options->lang);
}

i32 EditionLanguage(const char* bytes, i32 length) {
  if (!bytes || length < 2) return 0;
  if (bytes[0] == 'e' && bytes[1] == 'n') return kLangEnglish;
  if (bytes[0] == 'z' && bytes[1] == 'h') return kLangChinese;
  return 0;
}

bool IsSafePageId(const char* id) {
  if (!id || !*id) return false;
  for (const char* p = id; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}
