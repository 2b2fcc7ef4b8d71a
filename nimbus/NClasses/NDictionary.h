// The interface-string dictionary and the process-wide language state. Texts are written in Chinese in
// the program; Translate gives the English counterpart when English is in effect. The application
// installs its static table of pairs at start-up.
#pragma once
#include "NString.h"

enum NLanguage : i32 {
  kLangAuto = 0,
  kLangChinese = 1,
  kLangEnglish = 2,
};

// One pair of NUL-terminated UTF-8 texts. The table is static: it is never copied or freed.
struct NDictPair {
  const char* zh;
  const char* en;
};

constexpr i32 kDictIndexSlots = 4096;

// Replaces the table and rebuilds the index; a null table or count <= 0 leaves an empty dictionary.
void InstallDictionary(const NDictPair* pairs, i32 count);
// The English text when English is in effect and the text has a non-empty English side; otherwise the
// argument itself (null and empty included). Nothing is allocated.
const char* Translate(const char* text);

i32 ParseLanguage(const char* text);  // "zh" 1, "en" 2, anything else 0
const char* LanguageName(i32 language);  // "zh", "en", else "auto"
i32 LanguageSetting();
i32 EffectiveLanguage();  // 1 or 2
// Stores the setting (anything but 1 or 2 counts as auto) and recomputes the effective language.
void SetLanguage(i32 language);
// 1 when the user's locale name starts with "zh", else 2; examined once per process.
i32 UserLanguageFromLocale();
i32 LanguageFromLocaleName(const char* name);

// {"lang":L,"eff":E,"dict":{...}}: the pairs are listed only while English is in effect.
NString ExportI18nJson();

// One dictionary with its language state. The process has one, which the functions above use; a record
// of one's own behaves the same (tests run theirs). One spin lock guards the whole record.
struct NDictionary {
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

// The state at process start: no table, automatic setting, the locale not yet examined.
void DictionaryInit(NDictionary* d);
void DictionaryInstall(NDictionary* d, const NDictPair* pairs, i32 count);
const char* DictionaryTranslate(NDictionary* d, const char* text);
i32 DictionarySetting(NDictionary* d);
i32 DictionaryEffective(NDictionary* d);
void DictionarySetLanguage(NDictionary* d, i32 language);
i32 DictionaryUserLanguage(NDictionary* d);
NString DictionaryExportJson(NDictionary* d);

// The user's locale name from the platform ("en" with false when there is none); the seam between the
// OS-free dictionary and the system.
bool DictionaryLocaleName(char* buffer, i32 size);
