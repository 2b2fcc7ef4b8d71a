#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "NClasses/NDictionary.h"
#include "NClasses/NLangFile.h"
#include "TestText.h"

namespace {

const NDictPair kPairs[] = {
    {"\xE6\xB8\x85\xE7\x90\x86", "Clean"},          // 清理
    {"\xE6\x89\xAB\xE6\x8F\x8F", "Scan"},           // 扫描
    {"\xE6\xB8\x85\xE7\x90\x86", "Second clean"},   // duplicate: the first pair wins
    {nullptr, "orphan"},
    {"\xE7\xA9\xBA", ""},                           // 空, no English side
    {"\xE5\xBC\x95\"\\\xE5\x8F\xB7", "quote \"\\ mark"},
};
constexpr i32 kPairCount = sizeof(kPairs) / sizeof(kPairs[0]);

// Every case has a dictionary of its own in the state at process start; the process's is the same record.
class DictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override { DictionaryInit(&d); }
  NDictionary d;
};

// The first Translate under the automatic setting examines the locale while holding the dictionary's lock.
TEST_F(DictionaryTest, AutoSettingExaminesLocaleWithoutDeadlock) {
  DictionaryInstall(&d, kPairs, kPairCount);
  DictionarySetLanguage(&d, kLangAuto);
  // On a thread of its own, joined: a deadlock holds the case until its time limit ends the program, and
  // the log's "[ RUN ]" line names it; no thread outlives the dictionary it uses.
  const char* text = kPairs[1].zh;
  const char* got = nullptr;
  std::thread translator([&] { got = DictionaryTranslate(&d, text); });
  translator.join();
  i32 expected = DictionaryUserLanguage(&d);
  EXPECT_EQ(expected, DictionaryEffective(&d));
  EXPECT_STREQ(expected == kLangEnglish ? "Scan" : text, got);
  EXPECT_EQ(kLangAuto, DictionarySetting(&d));
}

// Here the locale is first examined through UserLanguageFromLocale, before any effective language was
// stored.
TEST_F(DictionaryTest, AutoSettingFollowsALocaleExaminedEarlier) {
  i32 locale = DictionaryUserLanguage(&d);
  EXPECT_EQ(kLangAuto, DictionarySetting(&d));
  EXPECT_EQ(locale, DictionaryEffective(&d));
  DictionaryInstall(&d, kPairs, kPairCount);
  EXPECT_STREQ(locale == kLangEnglish ? "Scan" : kPairs[1].zh, DictionaryTranslate(&d, kPairs[1].zh));
  std::string json = Take(DictionaryExportJson(&d));
  EXPECT_EQ(0u, json.find(locale == kLangEnglish ? "{\"lang\":\"auto\",\"eff\":\"en\""
                                                 : "{\"lang\":\"auto\",\"eff\":\"zh\""))
      << json;
}

TEST_F(DictionaryTest, LanguageNames) {
  struct Case {
    const char* text;
    i32 language;
    const char* name;
  };
  const Case kCases[] = {{"zh", 1, "zh"}, {"en", 2, "en"}, {"auto", 0, "auto"},
                         {"EN", 0, "auto"}, {"zh-CN", 0, "auto"}, {nullptr, 0, "auto"}};
  for (const Case& c : kCases) {
    EXPECT_EQ(c.language, ParseLanguage(c.text)) << (c.text ? c.text : "null");
    EXPECT_STREQ(c.name, LanguageName(c.language));
  }
  EXPECT_STREQ("auto", LanguageName(7));
  struct Locale {
    const char* name;
    i32 language;
  };
  const Locale kLocales[] = {{"zh-CN", 1}, {"zh-TW", 1}, {"zh", 1}, {"en-US", 2}, {"ZH-CN", 2}, {"z", 2},
                             {"", 2},      {nullptr, 2}};
  for (const Locale& l : kLocales) EXPECT_EQ(l.language, LanguageFromLocaleName(l.name)) << (l.name ? l.name : "null");
  DictionarySetLanguage(&d, 7);  // not a language: automatic
  EXPECT_EQ(kLangAuto, DictionarySetting(&d));
}

TEST_F(DictionaryTest, TranslateByLanguage) {
  DictionaryInstall(&d, kPairs, kPairCount);
  DictionarySetLanguage(&d, kLangChinese);
  for (const NDictPair& p : kPairs) {
    if (p.zh) {
      EXPECT_EQ(p.zh, DictionaryTranslate(&d, p.zh));
    }
  }
  DictionarySetLanguage(&d, kLangEnglish);
  EXPECT_EQ(kLangEnglish, DictionaryEffective(&d));
  EXPECT_STREQ("Clean", DictionaryTranslate(&d, kPairs[0].zh));
  EXPECT_STREQ("Scan", DictionaryTranslate(&d, kPairs[1].zh));
  EXPECT_STREQ("quote \"\\ mark", DictionaryTranslate(&d, kPairs[5].zh));
  const char* noEnglish = kPairs[4].zh;
  EXPECT_EQ(noEnglish, DictionaryTranslate(&d, noEnglish));
  const char* unknown = "\xE6\x9C\xAA\xE7\x9F\xA5";
  EXPECT_EQ(unknown, DictionaryTranslate(&d, unknown));
  EXPECT_EQ(nullptr, DictionaryTranslate(&d, nullptr));
  const char* empty = "";
  EXPECT_EQ(empty, DictionaryTranslate(&d, empty));

  DictionaryInstall(&d, nullptr, 5);
  EXPECT_EQ(kPairs[0].zh, DictionaryTranslate(&d, kPairs[0].zh));
}

TEST_F(DictionaryTest, LargeTablesAndFullIndex) {
  // 1909 pairs fit at half load; 5000 overfill the 4096 slots, and the pairs left out come back as they
  // are while every indexed one still translates.
  for (i32 count : {1909, 5000}) {
    std::vector<std::string> texts;
    for (i32 i = 0; i < count; ++i) texts.push_back("zh-" + std::to_string(i));
    std::vector<std::string> english;
    for (i32 i = 0; i < count; ++i) english.push_back("en-" + std::to_string(i));
    std::vector<NDictPair> pairs;
    for (i32 i = 0; i < count; ++i) pairs.push_back({texts[i].c_str(), english[i].c_str()});
    DictionaryInstall(&d, pairs.data(), count);
    DictionarySetLanguage(&d, kLangEnglish);
    i32 translated = 0;
    for (i32 i = 0; i < count; ++i) {
      const char* got = DictionaryTranslate(&d, texts[i].c_str());
      if (got == texts[i].c_str()) continue;
      EXPECT_EQ(english[i], got);
      ++translated;
    }
    EXPECT_EQ(count < kDictIndexSlots ? count : kDictIndexSlots, translated) << count;
    DictionaryInstall(&d, nullptr, 0);
  }
}

TEST_F(DictionaryTest, ExportI18nJson) {
  DictionaryInstall(&d, kPairs, kPairCount);
  DictionarySetLanguage(&d, kLangChinese);
  EXPECT_EQ("{\"lang\":\"zh\",\"eff\":\"zh\",\"dict\":{}}", Take(DictionaryExportJson(&d)));
  DictionarySetLanguage(&d, kLangEnglish);
  EXPECT_EQ(
      "{\"lang\":\"en\",\"eff\":\"en\",\"dict\":{"
      "\"\xE6\xB8\x85\xE7\x90\x86\":\"Clean\","
      "\"\xE6\x89\xAB\xE6\x8F\x8F\":\"Scan\","
      "\"\xE6\xB8\x85\xE7\x90\x86\":\"Second clean\","
      "\"\xE5\xBC\x95\\\"\\\\\xE5\x8F\xB7\":\"quote \\\"\\\\ mark\"}}",
      Take(DictionaryExportJson(&d)));
  DictionarySetLanguage(&d, kLangAuto);
  std::string automatic = Take(DictionaryExportJson(&d));
  EXPECT_EQ(0u, automatic.find("{\"lang\":\"auto\",\"eff\":\"")) << automatic;
}

TEST_F(DictionaryTest, LanguageFileToken) {
  struct Case {
    std::string bytes;
    const char* want;
  };
  const Case kCases[] = {
      {" en\r\n", "en"},
      {"zh", "zh"},
      {"\t\nauto ", "auto"},
      {"EN", "auto"},
      {"english", "auto"},
      {std::string("zh\0xx", 5), "zh"},
      {"", "auto"},
      {"               zh", "auto"},  // the token starts beyond the 16 bytes that count
      {"en" + std::string(20, ' '), "en"},
  };
  for (const Case& c : kCases) {
    EXPECT_STREQ(c.want, LanguageTokenFromBytes(c.bytes.data(), static_cast<i32>(c.bytes.size()))) << c.bytes;
  }
  EXPECT_STREQ("auto", LanguageTokenFromBytes(nullptr, 3));
}

}  // namespace
