// Every Chinese text in the application's sources (literals passed to the translation call, named
// constants, rows of tables) has its English pair in the string table, and no English text holds Chinese:
// with English set, nothing the program shows, answers or reports is Chinese. The application's sources
// are read as they stand, so texts added by later code are checked too.
// test-option: native-only
#include <gtest/gtest.h>
#include <dirent.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AppStrings.h"
#include "CjkText.h"

namespace {

std::string SourceFolder() {
  std::string self = __FILE__;
  size_t at = self.rfind("/tests/Apps/ZPTidy/");
  return self.substr(0, at) + "/Apps/ZPTidy/win/";
}

std::vector<std::string> Sources() {
  std::vector<std::string> files;
  std::string folder = SourceFolder();
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".cpp") == 0 || name.compare(name.size() - 2, 2, ".h") == 0))
        files.push_back(folder + name);
    }
    closedir(d);
  }
  return files;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The source without its comments, string literals kept whole and character literals as 0 (so that
// '"' does not read as the start of a string).
std::string WithoutComments(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      if (c == '"') out.append(text, i, j + 1 - i);
      else out += '0';
      i = j;
    } else if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
      out += '\n';
    } else if (text.compare(i, 2, "/*") == 0) {
      size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
    } else {
      out += c;
    }
  }
  return out;
}


// A C string literal's bytes (the escapes the sources use: \" \\ \n \t \r and hex).
std::string Unquote(const std::string& literal) {
  std::string out;
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    char c = literal[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    char n = literal[++i];
    if (n == 'n') out += '\n';
    else if (n == 't') out += '\t';
    else if (n == 'r') out += '\r';
    else if (n == 'x') {
      out += char(std::stoi(literal.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += n;
  }
  return out;
}

// Adjacent literals joined: "a" "b" -> ab.
std::string JoinLiterals(const std::string& text) {
  static const std::regex literal("\"(?:[^\"\\\\]|\\\\.)*\"");
  std::string out;
  for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) out += Unquote(it->str());
  return out;
}

struct Calls {
  std::set<std::string> texts;           // literal arguments and named constants, resolved
  std::vector<std::string> unresolved;   // names without a constant definition
};

Calls TranslatedTexts() {
  std::map<std::string, std::string> constants;
  std::set<std::string> named;  // the constants' texts
  std::vector<std::string> bodies;
  static const std::regex definition("(?:const\\s+)?char\\s+(k\\w+)\\[\\]\\s*=\\s*((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+);");
  for (const std::string& file : Sources()) {
    std::string text = WithoutComments(Read(file));
    for (std::sregex_iterator it(text.begin(), text.end(), definition), end; it != end; ++it) {
      constants[(*it)[1]] = JoinLiterals((*it)[2]);
      named.insert(JoinLiterals((*it)[2]));
    }
    if (file.find("/AppStrings.cpp") == std::string::npos) bodies.push_back(text);
  }
  Calls calls;
  static const std::regex call("\\b(?:AppTranslate|Translate)\\(\\s*((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+|k\\w+)\\s*\\)");
  for (const std::string& text : bodies) {
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
      std::string argument = (*it)[1];
      if (argument[0] == '"') {
        calls.texts.insert(JoinLiterals(argument));
      } else if (constants.count(argument)) {
        calls.texts.insert(constants[argument]);
      } else {
        calls.unresolved.push_back(argument);
      }
    }
  }
  // Named texts and rows of tables reach the translation call through variables too (refusal reasons,
  // busy texts, tweak rows): every Chinese literal counts.
  calls.texts.insert(named.begin(), named.end());
  static const std::regex literals("(?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+");
  for (const std::string& text : bodies) {
    for (std::sregex_iterator it(text.begin(), text.end(), literals), end; it != end; ++it) {
      std::string joined = JoinLiterals(it->str());
      if (HasCjk(joined)) calls.texts.insert(joined);
    }
  }
  return calls;
}

// The printf conversions of a text in order ("%d", "%llu", "%s"; "%%" is no conversion): a format whose
// English side converts otherwise reads its arguments wrongly.
std::string Conversions(const std::string& text) {
  static const std::regex conversion("%%|%[-+ #0]*[0-9]*(?:\\.[0-9]+)?(?:hh|h|ll|l|z|j|t|L)?[diouxXeEfgGcsp]");
  std::string out;
  for (std::sregex_iterator it(text.begin(), text.end(), conversion), end; it != end; ++it)
    if (it->str() != "%%") out += it->str() + " ";
  return out;
}

TEST(AppStringsTest, EveryChineseTextHasAnEnglishPairFreeOfChinese) {
  std::map<std::string, std::string> pairs;
  for (i32 i = 0; i < kAppStringCount; ++i) {
    EXPECT_TRUE(pairs.emplace(kAppStrings[i].zh, kAppStrings[i].en).second) << "listed twice: " << kAppStrings[i].zh;
    EXPECT_STRNE("", kAppStrings[i].en) << kAppStrings[i].zh;
    EXPECT_FALSE(HasCjk(kAppStrings[i].en)) << "Chinese in the English text of: " << kAppStrings[i].zh;
    EXPECT_EQ(Conversions(kAppStrings[i].zh), Conversions(kAppStrings[i].en)) << kAppStrings[i].zh;
  }
  Calls calls = TranslatedTexts();
  EXPECT_GT(calls.texts.size(), 10u) << "the sources were not found under " << SourceFolder();
  EXPECT_TRUE(calls.unresolved.empty()) << "translated through a name with no text: " << calls.unresolved[0];
  for (const std::string& text : calls.texts) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) continue;
    EXPECT_TRUE(pairs.count(text)) << "no English for: " << text;
  }
}

TEST(AppStringsTest, TheTitleAndTheRecycleBinTextsTranslate) {
  InstallAppStrings();
  SetLanguage(kLangEnglish);
  EXPECT_STREQ("Zephra Cleaner", Translate(kAppTitleChinese));
  EXPECT_STREQ("Could not be moved to the Recycle Bin; it was deleted permanently",
               Translate("未能移入回收站, 已被永久删除"));
  EXPECT_STREQ("Select Target Folder", Translate("选择目标文件夹"));
  SetLanguage(kLangChinese);
  EXPECT_STREQ("Zephra系统优化", Translate(kAppTitleChinese));
  SetLanguage(kLangAuto);
}

}  // namespace
