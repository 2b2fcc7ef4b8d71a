#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

// The dictionary is process-wide: every case starts from the state at process start.
class DictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override { DictionaryResetForTests(); }
  void TearDown() override { DictionaryResetForTests(); }
};

// The first Translate under the automatic setting examines the locale while holding the dictionary's lock.
TEST_F(DictionaryTest, AutoSettingExaminesLocaleWithoutDeadlock) {
  InstallDictionary(kPairs, kPairCount);
  SetLanguage(kLangAuto);
  std::promise<const char*> done;
  std::future<const char*> result = done.get_future();
  const char* text = kPairs[1].zh;
  std::thread([&done, text] { done.set_value(Translate(text)); }).detach();
  ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(5))) << "Translate hung";
  const char* got = result.get();
  i32 expected = UserLanguageFromLocale();
  EXPECT_EQ(expected, EffectiveLanguage());
  EXPECT_STREQ(expected == kLangEnglish ? "Scan" : text, got);
  EXPECT_EQ(kLangAuto, LanguageSetting());
}

// Here the locale is first examined through UserLanguageFromLocale, before any effective language was
// stored.
TEST_F(DictionaryTest, AutoSettingFollowsALocaleExaminedEarlier) {
  i32 locale = UserLanguageFromLocale();
  EXPECT_EQ(kLangAuto, LanguageSetting());
  EXPECT_EQ(locale, EffectiveLanguage());
  InstallDictionary(kPairs, kPairCount);
  EXPECT_STREQ(locale == kLangEnglish ? "Scan" : kPairs[1].zh, Translate(kPairs[1].zh));
  std::string json = Take(ExportI18nJson());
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
  SetLanguage(7);  // not a language: automatic
  EXPECT_EQ(kLangAuto, LanguageSetting());
}

TEST_F(DictionaryTest, TranslateByLanguage) {
  InstallDictionary(kPairs, kPairCount);
  SetLanguage(kLangChinese);
  for (const NDictPair& p : kPairs) {
    if (p.zh) {
      EXPECT_EQ(p.zh, Translate(p.zh));
    }
  }
  SetLanguage(kLangEnglish);
  EXPECT_EQ(kLangEnglish, EffectiveLanguage());
  EXPECT_STREQ("Clean", Translate(kPairs[0].zh));
  EXPECT_STREQ("Scan", Translate(kPairs[1].zh));
  EXPECT_STREQ("quote \"\\ mark", Translate(kPairs[5].zh));
  const char* noEnglish = kPairs[4].zh;
  EXPECT_EQ(noEnglish, Translate(noEnglish));
  const char* unknown = "\xE6\x9C\xAA\xE7\x9F\xA5";
  EXPECT_EQ(unknown, Translate(unknown));
  EXPECT_EQ(nullptr, Translate(nullptr));
  const char* empty = "";
  EXPECT_EQ(empty, Translate(empty));

  InstallDictionary(nullptr, 5);
  EXPECT_EQ(kPairs[0].zh, Translate(kPairs[0].zh));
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
    InstallDictionary(pairs.data(), count);
    SetLanguage(kLangEnglish);
    i32 translated = 0;
    for (i32 i = 0; i < count; ++i) {
      const char* got = Translate(texts[i].c_str());
      if (got == texts[i].c_str()) continue;
      EXPECT_EQ(english[i], got);
      ++translated;
    }
    EXPECT_EQ(count < kDictIndexSlots ? count : kDictIndexSlots, translated) << count;
    InstallDictionary(nullptr, 0);
  }
}

TEST_F(DictionaryTest, ExportI18nJson) {
  InstallDictionary(kPairs, kPairCount);
  SetLanguage(kLangChinese);
  EXPECT_EQ("{\"lang\":\"zh\",\"eff\":\"zh\",\"dict\":{}}", Take(ExportI18nJson()));
  SetLanguage(kLangEnglish);
  EXPECT_EQ(
      "{\"lang\":\"en\",\"eff\":\"en\",\"dict\":{"
      "\"\xE6\xB8\x85\xE7\x90\x86\":\"Clean\","
      "\"\xE6\x89\xAB\xE6\x8F\x8F\":\"Scan\","
      "\"\xE6\xB8\x85\xE7\x90\x86\":\"Second clean\","
      "\"\xE5\xBC\x95\\\"\\\\\xE5\x8F\xB7\":\"quote \\\"\\\\ mark\"}}",
      Take(ExportI18nJson()));
  SetLanguage(kLangAuto);
  std::string automatic = Take(ExportI18nJson());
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
