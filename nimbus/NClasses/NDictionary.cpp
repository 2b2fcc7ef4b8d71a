#include "NDictionary.h"

#include <string.h>

#include "NFnv1a.h"
#include "NJsonEscape.h"

// One spin lock guards the whole state. Functions named ...Locked expect it held; the public entry
// points take it exactly once, so no path re-enters the (non-reentrant) lock.

namespace {

struct DictionaryState {
  volatile i32 lock;
  i32 setting;
  i32 effective;
  bool localeExamined;
  i32 localeLanguage;
  const NDictPair* pairs;
  i32 count;
  u32 slots;
  i32 index[kDictIndexSlots];
};

DictionaryState g_dict = {0, kLangAuto, kLangChinese, false, kLangChinese, nullptr, 0, 0, {}};

struct Guard {
  Guard() { SpinLock(&g_dict.lock); }
  ~Guard() { SpinUnlock(&g_dict.lock); }
};

u32 HashOf(const char* text) {
  size_t n = strlen(text);
  return Fnv1a32(text, n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i32>(n));
}

i32 UserLanguageLocked() {
  if (!g_dict.localeExamined) {
    char name[86];
    DictionaryLocaleName(name, sizeof(name));
    g_dict.localeLanguage = LanguageFromLocaleName(name);
    g_dict.localeExamined = true;
  }
  return g_dict.localeLanguage;
}

i32 EffectiveLocked() {
  if (g_dict.setting == kLangChinese || g_dict.setting == kLangEnglish) return g_dict.effective;
  // Under the automatic setting the locale decides, also when UserLanguageFromLocale examined it before
  // anything stored an effective language; the examination itself is cached.
  g_dict.effective = UserLanguageLocked();
  return g_dict.effective;
}

void RebuildIndexLocked() {
  for (i32 i = 0; i < kDictIndexSlots; ++i) g_dict.index[i] = -1;
  u32 s = 4;
  while (s < 2 * static_cast<u32>(g_dict.count) && s < kDictIndexSlots) s *= 2;
  g_dict.slots = s;
  for (i32 i = 0; i < g_dict.count; ++i) {
    const char* zh = g_dict.pairs[i].zh;
    if (!zh) continue;
    u32 h = HashOf(zh);
    for (u32 j = 0; j < s; ++j) {
      u32 slot = ((h & (s - 1)) + j) & (s - 1);
      if (g_dict.index[slot] == -1) {
        g_dict.index[slot] = i;
        break;
      }
    }
    // A pair that finds no free slot stays out of the index.
  }
}

const char* LookupLocked(const char* text) {
  if (g_dict.count <= 0) return text;
  const u32 s = g_dict.slots;
  u32 h = HashOf(text);
  for (u32 j = 0; j < s; ++j) {
    i32 i = g_dict.index[((h & (s - 1)) + j) & (s - 1)];
    if (i == -1) break;
    if (i >= g_dict.count) continue;
    const NDictPair& pair = g_dict.pairs[i];
    if (!pair.zh) continue;
    if (strcmp(pair.zh, text) == 0) return pair.en && pair.en[0] ? pair.en : text;
  }
  return text;
}

}  // namespace

void InstallDictionary(const NDictPair* pairs, i32 count) {
  Guard guard;
  if (!pairs || count <= 0) {
    pairs = nullptr;
    count = 0;
  }
  g_dict.pairs = pairs;
  g_dict.count = count;
  RebuildIndexLocked();
}

const char* Translate(const char* text) {
  if (!text || !text[0]) return text;
  Guard guard;
  if (EffectiveLocked() == kLangChinese) return text;
  return LookupLocked(text);
}

i32 ParseLanguage(const char* text) {
  if (!text) return kLangAuto;
  if (strcmp(text, "zh") == 0) return kLangChinese;
  if (strcmp(text, "en") == 0) return kLangEnglish;
  return kLangAuto;
}

const char* LanguageName(i32 language) {
  if (language == kLangChinese) return "zh";
  if (language == kLangEnglish) return "en";
  return "auto";
}

i32 LanguageSetting() {
  Guard guard;
  return g_dict.setting;
}

i32 EffectiveLanguage() {
  Guard guard;
  return EffectiveLocked();
}

void DictionaryResetForTests() {
  Guard guard;
  g_dict.setting = kLangAuto;
  g_dict.effective = kLangChinese;
  g_dict.localeExamined = false;
  g_dict.localeLanguage = kLangChinese;
  g_dict.pairs = nullptr;
  g_dict.count = 0;
  g_dict.slots = 0;
}

void SetLanguage(i32 language) {
  Guard guard;
  if (language != kLangChinese && language != kLangEnglish) language = kLangAuto;
  g_dict.setting = language;
  g_dict.effective = language == kLangAuto ? UserLanguageLocked() : language;
}

i32 UserLanguageFromLocale() {
  Guard guard;
  return UserLanguageLocked();
}

i32 LanguageFromLocaleName(const char* name) {
  return name && name[0] == 'z' && name[1] == 'h' ? kLangChinese : kLangEnglish;
}

NString ExportI18nJson() {
  i32 setting;
  i32 effective;
  const NDictPair* pairs;
  i32 count;
  {
    Guard guard;
    setting = g_dict.setting;
    effective = EffectiveLocked();
    pairs = g_dict.pairs;
    count = g_dict.count;
  }
  // The table is static, so it is read after the lock is released.
  NString out = StringFromCStr("{\"lang\":\"");
  StringAppendCStr(&out, LanguageName(setting));
  StringAppendCStr(&out, "\",\"eff\":\"");
  StringAppendCStr(&out, effective == kLangEnglish ? "en" : "zh");
  StringAppendCStr(&out, "\",\"dict\":{");
  if (effective == kLangEnglish) {
    bool first = true;
    for (i32 i = 0; i < count; ++i) {
      if (!pairs[i].zh || !pairs[i].en || !pairs[i].en[0]) continue;
      if (!first) StringAppendChar(&out, ',');
      first = false;
      StringAppendChar(&out, '"');
      JsonEscapeAppend(&out, pairs[i].zh);
      StringAppendCStr(&out, "\":\"");
      JsonEscapeAppend(&out, pairs[i].en);
      StringAppendChar(&out, '"');
    }
  }
  StringAppendCStr(&out, "}}");
  return out;
}
