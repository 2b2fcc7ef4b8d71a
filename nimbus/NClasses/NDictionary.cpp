/*
 * Looks up the English counterpart of Chinese interface text and tracks which of the two languages
 * is in effect. Installing a table builds an open-addressed hash index of positions in it; a
 * translation first settles the effective language, then probes that index and falls back to the
 * text it was given. The same record holds the language setting and the cached locale answer, so
 * table, index and language change under one lock. The functions at the end apply all this to one
 * process-wide record.
 */
#include "NDictionary.h"

#include <string.h>

#include "NFnv1a.h"
#include "NJsonEscape.h"

// One spin lock guards the whole state. Functions named ...Locked expect it held; the public entry
// points take it exactly once, so no path re-enters the (non-reentrant) lock.

namespace {

// The zeroed index would read as "pair 0" in every slot, but a count of 0 makes LookupLocked
// return before it looks there.
NDictionary g_dict = {0, kLangAuto, kLangChinese, false, kLangChinese, nullptr, 0, 0, {}};

// A return expression is evaluated before the destructor unlocks, so `return d->setting` still
// reads under the lock.
struct Guard {
  explicit Guard(NDictionary* d) : d(d) { SpinLock(&d->lock); }
  ~Guard() { SpinUnlock(&d->lock); }
  NDictionary* d;
};

// Building and probing the index must both hash through here, or stored pairs would not be found.
// The clamp keeps the length from turning negative in the cast.
u32 HashOf(const char* text) {
  size_t n = strlen(text);
  return Fnv1a32(text, n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i32>(n));
}

i32 UserLanguageLocked(NDictionary* d) {
  if (!d->localeExamined) {
    char name[86];
    DictionaryLocaleName(name, sizeof(name));
    d->localeLanguage = LanguageFromLocaleName(name);
    d->localeExamined = true;
  }
  return d->localeLanguage;
}

// An explicit setting relies on DictionarySetLanguage having stored the matching effective value
// with it.
i32 EffectiveLocked(NDictionary* d) {
  if (d->setting == kLangChinese || d->setting == kLangEnglish) return d->effective;
  // Under the automatic setting the locale decides, also when UserLanguageFromLocale examined it before
  // anything stored an effective language; the examination itself is cached.
  d->effective = UserLanguageLocked(d);
  return d->effective;
}

void RebuildIndexLocked(NDictionary* d) {
  for (i32 i = 0; i < kDictIndexSlots; ++i) d->index[i] = -1;
  // The slot count stays a power of two so that s - 1 works as a mask, and at least twice the pair
  // count until the cap: 3 pairs get 8 slots, 1000 get 2048.
  u32 s = 4;
  while (s < 2 * static_cast<u32>(d->count) && s < kDictIndexSlots) s *= 2;
  d->slots = s;
  for (i32 i = 0; i < d->count; ++i) {
    const char* zh = d->pairs[i].zh;
    if (!zh) continue;
    u32 h = HashOf(zh);
    for (u32 j = 0; j < s; ++j) {
      // Linear probing that wraps: with 8 slots and a start of 6 the order is 6, 7, 0, 1. Of two
      // pairs with equal Chinese text the earlier sits nearer the start, so it is the one found.
      u32 slot = ((h & (s - 1)) + j) & (s - 1);
      if (d->index[slot] == -1) {
        d->index[slot] = i;
        break;
      }
    }
    // A pair that finds no free slot stays out of the index.
  }
}

const char* LookupLocked(const NDictionary* d, const char* text) {
  if (d->count <= 0) return text;
  const u32 s = d->slots;
  u32 h = HashOf(text);
  for (u32 j = 0; j < s; ++j) {
    i32 i = d->index[((h & (s - 1)) + j) & (s - 1)];
    // An empty slot ends the search because entries are never removed singly; the index is only
    // rebuilt whole.
    if (i == -1) break;
    if (i >= d->count) continue;
    const NDictPair& pair = d->pairs[i];
    if (!pair.zh) continue;
    if (strcmp(pair.zh, text) == 0) return pair.en && pair.en[0] ? pair.en : text;
  }
  return text;
}

}  // namespace

// Takes no lock and zeroes the lock word itself, so no other thread may be using the record yet.
void DictionaryInit(NDictionary* d) {
  memset(d, 0, sizeof *d);
  d->setting = kLangAuto;
  d->effective = kLangChinese;
  d->localeLanguage = kLangChinese;
}

void DictionaryInstall(NDictionary* d, const NDictPair* pairs, i32 count) {
  Guard guard(d);
  if (!pairs || count <= 0) {
    pairs = nullptr;
    count = 0;
  }
  d->pairs = pairs;
  d->count = count;
  // The index stores positions in the table, so it has to be rebuilt before the lock is released.
  RebuildIndexLocked(d);
}

const char* DictionaryTranslate(NDictionary* d, const char* text) {
  if (!text || !text[0]) return text;
  Guard guard(d);
  if (EffectiveLocked(d) == kLangChinese) return text;
  return LookupLocked(d, text);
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

i32 DictionarySetting(NDictionary* d) {
  Guard guard(d);
  return d->setting;
}

i32 DictionaryEffective(NDictionary* d) {
  Guard guard(d);
  return EffectiveLocked(d);
}

void DictionarySetLanguage(NDictionary* d, i32 language) {
  Guard guard(d);
  if (language != kLangChinese && language != kLangEnglish) language = kLangAuto;
  d->setting = language;
  d->effective = language == kLangAuto ? UserLanguageLocked(d) : language;
}

i32 DictionaryUserLanguage(NDictionary* d) {
  Guard guard(d);
  return UserLanguageLocked(d);
}

// "zh-CN" and "zh_TW" give Chinese; null, empty and "ZH" give English.
i32 LanguageFromLocaleName(const char* name) {
  return name && name[0] == 'z' && name[1] == 'h' ? kLangChinese : kLangEnglish;
}

NString DictionaryExportJson(NDictionary* d) {
  i32 setting;
  i32 effective;
  const NDictPair* pairs;
  i32 count;
  {
    Guard guard(d);
    setting = d->setting;
    effective = EffectiveLocked(d);
    pairs = d->pairs;
    count = d->count;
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
      // The comma depends on what was written, not on i, since the first pairs may be skipped.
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

void InstallDictionary(const NDictPair* pairs, i32 count) { DictionaryInstall(&g_dict, pairs, count); }
const char* Translate(const char* text) { return DictionaryTranslate(&g_dict, text); }
i32 LanguageSetting() { return DictionarySetting(&g_dict); }
i32 EffectiveLanguage() { return DictionaryEffective(&g_dict); }
void SetLanguage(i32 language) { DictionarySetLanguage(&g_dict, language); }
i32 UserLanguageFromLocale() { return DictionaryUserLanguage(&g_dict); }
NString ExportI18nJson() { return DictionaryExportJson(&g_dict); }
