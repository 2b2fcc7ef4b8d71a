// Host names to ASCII: Punycode against the sample strings of Debian's librust-idna-dev
// (punycode_tests.json) and its IdnaTestV2.txt where the name needs no mapping, plus the refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "NClasses/NJsonReader.h"
#include "TestText.h"
#include "net/NIdna.h"

namespace {

const char kPunycodeCorpus[] = "/usr/share/cargo/registry/idna-0.3.0/tests/punycode_tests.json";
const char kIdnaCorpus[] = "/usr/share/cargo/registry/idna-0.3.0/tests/IdnaTestV2.txt";

std::vector<u32> CodePoints(const std::string& s) {
  std::vector<u32> out;
  for (size_t i = 0; i < s.size();) {
    u32 cp = 0;
    i32 n = Utf8DecodeCodePoint(s.data() + i, static_cast<i32>(s.size() - i), &cp);
    if (n < 0) return {};
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

TEST(Idna, ToAscii) {
  struct Case { const char* in; const char* want; };
  static const Case kCases[] = {
      {"b\xC3\xBC" "cher.Ex", "xn--bcher-kva.Ex"},
      {"a..b.", "a..b."},
      {"", ""},
      {"B\xC3\xBC" "cher", "xn--Bcher-kva"},           // upper case inside a non-ASCII label stays
      {"a.\x80.b", ""},                                // lone continuation byte
      {"\xED\xA0\x80", ""},                            // encoded surrogate
      {"\xC0\xAF", ""},                                // overlong
      {"\xE2\x82", ""},                                // cut sequence
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, Take(IdnaToAscii(c.in))) << c.in;
  EXPECT_EQ("", Take(IdnaToAscii(nullptr)));
  // 55 letters and one "ü" give exactly 63 bytes with "xn--" ("xn--" + 55 + "-" + 3); one more is refused.
  std::string fits = std::string(55, 'a') + "\xC3\xBC";
  std::string over = std::string(56, 'a') + "\xC3\xBC";
  NString a = IdnaToAscii(fits.c_str()), b = IdnaToAscii(over.c_str());
  EXPECT_EQ(63, StringLength(&a));
  EXPECT_EQ(0, StringLength(&b));
  StringRelease(&a);
  StringRelease(&b);
}

TEST(Idna, PunycodeRefusals) {
  const u32 surrogate[] = {0x61, 0xD800};
  const u32 tooHigh[] = {0x110000};
  EXPECT_EQ("", Take(PunycodeEncode(surrogate, 2)));
  EXPECT_EQ("", Take(PunycodeEncode(tooHigh, 1)));
  EXPECT_EQ("", Take(PunycodeEncode(nullptr, 3)));
  // Many basic code points before the highest one overflow the 32-bit delta (RFC 3492 section 6.4).
  std::vector<u32> big(5000, 'a');
  big.push_back(0x10FFFF);
  EXPECT_EQ("", Take(PunycodeEncode(big.data(), static_cast<i32>(big.size()))));
}

TEST(Idna, PunycodeSamples) {
  std::ifstream in(kPunycodeCorpus);
  if (!in) GTEST_SKIP() << "punycode_tests.json is missing (Debian package librust-idna-dev)";
  std::stringstream ss;
  ss << in.rdbuf();
  NJsonValue root;
  ASSERT_EQ(0, JsonParse(&root, ss.str().c_str()));
  int checked = 0;
  for (u64 i = 0; i < JsonArraySize(&root); ++i) {
    const NJsonValue* t = JsonArrayItem(&root, i);
    std::string decoded = JsonString(JsonObjectGet(t, "decoded"));
    std::string encoded = JsonString(JsonObjectGet(t, "encoded"));
    std::vector<u32> cps = CodePoints(decoded);
    if (cps.empty()) continue;
    std::string got = Take(PunycodeEncode(cps.data(), static_cast<i32>(cps.size())));
    std::string want = encoded;
    for (char& ch : want)  // the samples write some digits in upper case; ours are lower case
      if (ch >= 'A' && ch <= 'Z' && want.rfind('-') != std::string::npos &&
          &ch > &want[want.rfind('-')])
        ch = static_cast<char>(ch + 32);
    EXPECT_EQ(want, got) << JsonString(JsonObjectGet(t, "description"));
    ++checked;
  }
  JsonFree(&root);
  EXPECT_GT(checked, 5);
}

// Every line goes through the conversion; lines whose source is already in mapped form (no case folding or normalisation needed) and valid:
// our conversion must give the corpus's ASCII form.
TEST(Idna, CorpusNamesThatNeedNoMapping) {
  std::ifstream in(kIdnaCorpus);
  if (!in) GTEST_SKIP() << "IdnaTestV2.txt is missing (Debian package librust-idna-dev)";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ls(line.substr(0, line.find('#')));
    std::string field;
    while (std::getline(ls, field, ';')) f.push_back(Trim(field));
    if (f.size() < 6) continue;
    const std::string& source = f[0];
    Take(IdnaToAscii(source.c_str()));  // every line, whatever it needs, without a fault
    // Same as source after mapping, no errors of any kind, plain ASCII digits/letters/hyphens/dots.
    if (!f[1].empty() || !f[2].empty() || !f[4].empty() || (f.size() > 6 && !f[6].empty())) continue;
    if (source.find("\\u") != std::string::npos || source.find("xn--") != std::string::npos) continue;
    bool upper = false;
    for (char ch : source) upper = upper || (ch >= 'A' && ch <= 'Z');
    if (upper || source.empty()) continue;
    std::string want = f[3].empty() ? source : f[3];
    EXPECT_EQ(want, Take(IdnaToAscii(source.c_str()))) << source;
    ++checked;
  }
  EXPECT_GT(checked, 100);
}
