#include <gtest/gtest.h>

#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include "ExpectedSkip.h"
#include "NClasses/NDecimalToDouble.h"
#include "NClasses/NJsonReader.h"

namespace {

// Parses and frees on scope exit.
struct Doc {
  NJsonValue root;
  i32 err;
  explicit Doc(const std::string& text) { err = JsonParse(&root, text.c_str()); }
  ~Doc() { JsonFree(&root); }
};

u64 Bits(double d) {
  u64 b;
  memcpy(&b, &d, sizeof(b));
  return b;
}

TEST(JsonReaderTest, ErrorCodes) {
  struct Case {
    const char* text;
    i32 want;
  };
  const Case kCases[] = {
      {"", 1},
      {" \t\r\n", 1},
      {"[", 1},
      {"[1,", 1},
      {"{\"a\":", 1},
      {"{", 11},
      {"{1:2}", 11},
      {"{\"a\":1,2}", 11},
      {"[1,]", 2},
      {"[1, ]", 2},
      {"{\"a\":1,}", 2},
      {"{\"a\":1, \n}", 2},
      {"tru", 2},
      {"nulL", 2},
      {"+1", 2},
      {".5", 2},
      {"-", 2},
      {"1.e5", 2},
      {"1e", 2},
      {"[1]x", 3},
      {"0123", 3},
      {"1 2", 3},
      {"1e999", 4},
      {"-1e999", 4},
      {"[1e400]", 4},
      {"\"abc", 5},
      {"\"\\", 5},
      {"\"\\x\"", 6},
      {"\"a\tb\"", 7},
      {"\"\\u12\"", 8},
      {"\"\\u12G4\"", 8},
      {"\"\\uD83D\\u12\"", 8},
      {"\"\\uD83D\"", 9},
      {"\"\\uDE00\"", 9},
      {"\"\\uD83Dx\"", 9},
      {"\"\\uD83D\\u0041\"", 9},
      {"[1 2]", 10},
      {"[0123]", 10},
      {"[0x10]", 10},  // only the checked span is a number: no hexadecimal through the C runtime
      {"{\"a\" 1}", 12},
      {"{\"a\"", 12},
      {"{\"a\":1 \"b\":2}", 13},
      {"{\"a\":0123}", 13},
      {"{\"a\":1]", 13},
  };
  for (const Case& c : kCases) {
    Doc doc(c.text);
    EXPECT_EQ(c.want, doc.err) << c.text;
    EXPECT_EQ(kJsonNull, JsonType(&doc.root)) << c.text;
  }
  NJsonValue node;
  EXPECT_EQ(2, JsonParse(&node, nullptr));
  EXPECT_EQ(2, JsonParse(nullptr, "1"));
}

TEST(JsonReaderTest, DocumentTree) {
  Doc doc(" {\"n\": -0, \"s\": \"caf\\u00e9 \\ud83d\\ude00\\/\\b\\f\\n\\r\\t\\\"\\\\\", \"a\": [true, false, null, [], {}],"
          " \"dup\": 1, \"dup\": 2, \"big\": 12345678901234567890, \"tiny\": 1e-400} \r\n");
  ASSERT_EQ(0, doc.err);
  const NJsonValue* root = &doc.root;
  ASSERT_EQ(kJsonObject, JsonType(root));
  EXPECT_EQ(7u, JsonMemberCount(root));

  const NJsonValue* n = JsonObjectGet(root, "n");
  EXPECT_EQ(kJsonNumber, JsonType(n));
  EXPECT_EQ(Bits(-0.0), Bits(JsonNumber(n)));

  const NJsonValue* s = JsonObjectGet(root, "s");
  const std::string want = "caf\xC3\xA9 \xF0\x9F\x98\x80/\b\f\n\r\t\"\\";
  EXPECT_EQ(want, std::string(JsonString(s), JsonStringLength(s)));

  const NJsonValue* a = JsonObjectGet(root, "a");
  ASSERT_EQ(5u, JsonArraySize(a));
  const i32 kTypes[] = {kJsonTrue, kJsonFalse, kJsonNull, kJsonArray, kJsonObject};
  for (u64 i = 0; i < 5; ++i) EXPECT_EQ(kTypes[i], JsonType(JsonArrayItem(a, i)));
  EXPECT_EQ(0u, JsonArraySize(JsonArrayItem(a, 3)));
  EXPECT_EQ(nullptr, JsonArrayItem(a, 5));

  EXPECT_EQ(1.0, JsonNumber(JsonObjectGet(root, "dup")));  // both kept, the first wins
  EXPECT_STREQ("dup", JsonMemberName(root, 4));
  EXPECT_EQ(2.0, JsonNumber(JsonMemberValue(root, 4)));
  EXPECT_EQ(12345678901234567890.0, JsonNumber(JsonObjectGet(root, "big")));
  EXPECT_EQ(0.0, JsonNumber(JsonObjectGet(root, "tiny")));

  // Accessors on the wrong type or out of range give neutral answers.
  EXPECT_EQ(nullptr, JsonObjectGet(a, "n"));
  EXPECT_EQ(nullptr, JsonObjectGet(root, nullptr));
  EXPECT_EQ(nullptr, JsonObjectGet(root, "missing"));
  EXPECT_STREQ("", JsonString(n));
  EXPECT_EQ(0.0, JsonNumber(s));
  EXPECT_EQ(0u, JsonArraySize(root));
  EXPECT_EQ(nullptr, JsonMemberName(root, 7));
  EXPECT_EQ(kJsonNull, JsonType(nullptr));
}

// Large containers take the scratch stack's block over instead of a copy: the root array, an array below
// a few members, arrays starting where the stack starts but not the root, and a failure after one of
// them (the sanitizers check that every block goes).
TEST(JsonReaderTest, LargeContainersKeepTheirRecords) {
  std::string numbers = "[";
  for (int i = 0; i < 20000; ++i) numbers += (i ? "," : "") + std::to_string(i) + ".5";
  numbers += "]";
  auto checkNumbers = [](const NJsonValue* a) {
    ASSERT_EQ(JsonType(a), kJsonArray);
    ASSERT_EQ(JsonArraySize(a), 20000u);
    for (u64 i = 0; i < 20000; i += 997) EXPECT_EQ(JsonNumber(JsonArrayItem(a, i)), static_cast<double>(i) + 0.5);
    EXPECT_EQ(JsonNumber(JsonArrayItem(a, 19999)), 19999.5);
  };
  {
    Doc d(numbers);
    ASSERT_EQ(d.err, kJsonOk);
    checkNumbers(&d.root);
  }
  {
    Doc d("{\"a\":1,\"b\":\"x\",\"list\":" + numbers + ",\"z\":[true]}");
    ASSERT_EQ(d.err, kJsonOk);
    ASSERT_EQ(JsonMemberCount(&d.root), 4u);
    checkNumbers(JsonObjectGet(&d.root, "list"));
    EXPECT_EQ(JsonType(JsonArrayItem(JsonObjectGet(&d.root, "z"), 0)), kJsonTrue);
    EXPECT_STREQ(JsonString(JsonObjectGet(&d.root, "b")), "x");
  }
  {
    Doc d("[" + numbers + "," + numbers + ",[]]");
    ASSERT_EQ(d.err, kJsonOk);
    ASSERT_EQ(JsonArraySize(&d.root), 3u);
    checkNumbers(JsonArrayItem(&d.root, 0));
    checkNumbers(JsonArrayItem(&d.root, 1));
  }
  {
    Doc d("[[" + numbers + "]]");
    ASSERT_EQ(d.err, kJsonOk);
    checkNumbers(JsonArrayItem(JsonArrayItem(&d.root, 0), 0));
  }
  Doc failed("[" + numbers + "," + numbers + ",]");
  EXPECT_EQ(failed.err, kJsonErrSyntax);
  EXPECT_EQ(JsonType(&failed.root), kJsonNull);
}

TEST(JsonReaderTest, EscapedNulKeepsItsLength) {
  Doc doc("{\"a\\u0000b\":\"x\\u0000y\",\"a\":1}");
  ASSERT_EQ(0, doc.err);
  EXPECT_EQ(3u, JsonMemberNameLength(&doc.root, 0));
  EXPECT_EQ(0, memcmp(JsonMemberName(&doc.root, 0), "a\0b", 4));
  const NJsonValue* v = JsonMemberValue(&doc.root, 0);
  EXPECT_EQ(3u, JsonStringLength(v));
  EXPECT_EQ(0, memcmp(JsonString(v), "x\0y", 4));
  // The name "a<NUL>b" does not pass for "a": the lookup compares whole lengths.
  EXPECT_EQ(kJsonNumber, JsonType(JsonObjectGet(&doc.root, "a")));
  EXPECT_EQ(1.0, JsonNumber(JsonObjectGet(&doc.root, "a")));
}

// Short runs between escapes are copied as whole 16-byte words only where the text is known to hold
// them: texts whose last runs end right at the end of an exactly sized heap block, placed at every offset
// of a 16-byte word by leading spaces, parse to the right bytes without reading past the block (which the
// address sanitizer would report).
TEST(JsonReaderTest, EscapedStringsAtTheEndOfTheirBlock) {
  struct Case {
    const char* json;
    i32 err;
    const char* value;  // the decoded string, for err == 0
  };
  const Case kCases[] = {
      {"\"a\\nb\"", kJsonOk, "a\nb"},
      {"\"\\t\\\"x\\/\"", kJsonOk, "\t\"x/"},
      {"[\"C:\\\\Users\\\\me\\u00e9\"]", kJsonOk, "C:\\Users\\me\xC3\xA9"},
      {"{\"k\\ney\":\"v\\tw\"}", kJsonOk, "v\tw"},
      {"\"a\\nbc", kJsonErrUnterminated, nullptr},
      {"\"a\\nb\\", kJsonErrUnterminated, nullptr},
      {"[\"x\\ny\"", kJsonErrArraySeparator, nullptr},
  };
  for (const Case& k : kCases) {
    for (int spaces = 0; spaces < 16; ++spaces) {
      std::string text = std::string(static_cast<size_t>(spaces), ' ') + k.json;
      char* block = static_cast<char*>(malloc(text.size() + 1));
      ASSERT_NE(nullptr, block);
      memcpy(block, text.c_str(), text.size() + 1);
      NJsonValue root;
      EXPECT_EQ(k.err, JsonParse(&root, block)) << k.json << " after " << spaces << " spaces";
      if (k.err == kJsonOk) {
        const NJsonValue* v = &root;
        if (JsonType(v) == kJsonArray) v = JsonArrayItem(v, 0);
        if (JsonType(v) == kJsonObject) {
          EXPECT_STREQ("k\ney", JsonMemberName(v, 0));
          v = JsonMemberValue(v, 0);
        }
        EXPECT_STREQ(k.value, JsonString(v)) << k.json;
      }
      JsonFree(&root);
      free(block);
    }
  }
}

TEST(JsonReaderTest, NestingLimit) {
  for (i32 depth : {1024, 1025}) {
    std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    Doc a(arrays);
    EXPECT_EQ(depth <= kJsonMaxDepth ? 0 : 2, a.err) << depth;
    std::string objects;
    for (i32 i = 0; i < depth; ++i) objects += "{\"k\":";
    objects += "\"leaf\"" + std::string(depth, '}');
    Doc o(objects);
    EXPECT_EQ(depth <= kJsonMaxDepth ? 0 : 2, o.err) << depth;
  }
  // Hostile depth neither recurses nor leaks: a million openers, and a deep tree failing at its leaf.
  Doc deep(std::string(1000000, '['));
  EXPECT_EQ(2, deep.err);
  std::string failing;
  for (i32 i = 0; i < 1000; ++i) failing += "[\"s\",{\"k\":";
  failing += "tru";
  Doc f(failing);
  EXPECT_EQ(2, f.err);
}

TEST(JsonReaderTest, NumbersCorrectlyRounded) {
  struct Case {
    const char* text;
    u64 bits;
  };
  const Case kCases[] = {
      {"0", 0},
      {"-0.0e5", 0x8000000000000000ull},
      {"1", 0x3FF0000000000000ull},
      {"0.1", 0x3FB999999999999Aull},
      {"9007199254740993", 0x4340000000000000ull},   // halfway: ties to even
      {"9007199254740995", 0x4340000000000002ull},   // halfway: ties to even (up)
      {"9007199254740993.0000000000000000000000000000001", 0x4340000000000001ull},  // just above half
      {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFFull},
      {"2.2250738585072011e-308", 0x000FFFFFFFFFFFFFull},
      {"2.2250738585072014e-308", 0x0010000000000000ull},
      {"4.9406564584124654e-324", 1},
      {"2.4703282292062328e-324", 1},  // just above half the smallest subnormal
      {"2.4703282292062327e-324", 0},  // below it
      {"123456789012345678901234567890e-30", 0x3FBF9ADD3746F65Full},
      {"1e22", 0x4480F0CF064DD592ull},
      {"1e23", 0x44B52D02C7E14AF6ull},
  };
  for (const Case& c : kCases) {
    Doc doc(c.text);
    ASSERT_EQ(0, doc.err) << c.text;
    EXPECT_EQ(c.bits, Bits(JsonNumber(&doc.root))) << c.text;
  }
  // 1.7976931348623159e308 is past the largest double by more than half an ulp.
  bool overflow = false;
  EXPECT_TRUE(isinf(DecimalToDouble("1.7976931348623159e308", 22, &overflow)));
  EXPECT_TRUE(overflow);
  // Digits far beyond what the converter keeps still decide the rounding.
  std::string longHalf = "9007199254740993" + std::string(900, '0') + "1e-901";
  EXPECT_EQ(0x4340000000000001ull, Bits(DecimalToDouble(longHalf.data(), longHalf.size(), &overflow)));
}

TEST(JsonReaderTest, NumbersRoundTripRandomDoubles) {
  std::mt19937_64 rng(20240611);
  char text[64];
  for (i32 i = 0; i < 50000; ++i) {
    u64 bits = rng();
    double d;
    memcpy(&d, &bits, sizeof(d));
    if (!isfinite(d)) continue;
    i32 n = snprintf(text, sizeof(text), i % 2 ? "%.17g" : "%.17e", d);
    bool overflow = true;
    ASSERT_EQ(bits, Bits(DecimalToDouble(text, static_cast<u64>(n), &overflow))) << text;
    ASSERT_FALSE(overflow);
  }
}

// The reader gathers the digits of a number as it checks its syntax and converts short ones itself;
// every shape of number must come out as the text converter gives it (which the tests above hold to the
// correctly rounded value): integers and fractions of 1 to 24 digits, leading zeros after the point,
// exponents of every size and sign, and values near overflow and in the subnormal range.
TEST(JsonReaderTest, NumbersAgreeWithTheTextConverter) {
  std::mt19937_64 rng(62);
  std::string text;
  for (i32 i = 0; i < 200000; ++i) {
    text.clear();
    if (rng() % 2) text += '-';
    const u64 shape = rng();
    const i32 intDigits = static_cast<i32>(shape % 4 == 0 ? 0 : 1 + (shape >> 2) % 22);
    if (intDigits == 0) text += '0';
    for (i32 k = 0; k < intDigits; ++k) text += static_cast<char>((k == 0 ? '1' : '0') + rng() % (k == 0 ? 9 : 10));
    if ((shape >> 8) % 3 != 0) {
      text += '.';
      text.append(static_cast<size_t>((shape >> 12) % 4 == 0 ? (shape >> 16) % 12 : 0), '0');
      const i32 fracDigits = static_cast<i32>(1 + (shape >> 20) % 22);
      for (i32 k = 0; k < fracDigits; ++k) text += static_cast<char>('0' + rng() % 10);
    }
    if ((shape >> 28) % 3 == 0) {
      text += (shape >> 30) % 2 ? 'e' : 'E';
      const u64 sign = (shape >> 31) % 3;
      if (sign) text += sign == 1 ? '+' : '-';
      text += std::to_string((shape >> 33) % 5 == 0 ? (shape >> 36) % 400 : (shape >> 36) % 30);
    }
    Doc doc(text);
    bool overflow = false;
    const double want = DecimalToDouble(text.data(), text.size(), &overflow);
    if (overflow) {
      ASSERT_EQ(kJsonErrOverflow, doc.err) << text;
      continue;
    }
    ASSERT_EQ(0, doc.err) << text;
    ASSERT_EQ(Bits(want), Bits(JsonNumber(&doc.root))) << text;
  }
}

#ifndef _WIN32
// glibc's strtod is correctly rounded; the Windows C runtime's is not a reference.
TEST(JsonReaderTest, NumbersAgreeWithCorrectlyRoundedStrtod) {
  std::mt19937_64 rng(7);
  for (i32 i = 0; i < 100000; ++i) {
    std::string text;
    // Mostly short mantissas, now and then longer than the converter keeps.
    i32 digits = 1 + static_cast<i32>(i % 100 == 0 ? rng() % 1200 : rng() % 25);
    text += static_cast<char>('1' + rng() % 9);
    for (i32 k = 1; k < digits; ++k) text += static_cast<char>('0' + rng() % 10);
    if (rng() % 2) text.insert(1 + rng() % text.size(), ".");
    if (text.back() == '.') text += '5';
    text += "e" + std::to_string(static_cast<i32>(rng() % 660) - 340);
    bool overflow = false;
    double got = DecimalToDouble(text.data(), text.size(), &overflow);
    double want = strtod(text.c_str(), nullptr);
    ASSERT_EQ(Bits(want), Bits(got)) << text;
    ASSERT_EQ(isinf(want), overflow) << text;
  }
  // Integers of 16 to 19 digits exactly halfway between two doubles, and their neighbours, scaled by
  // small powers of ten: the ties the fast method must hand to round-half-to-even.
  for (i32 i = 0; i < 20000; ++i) {
    u32 shift = 1 + static_cast<u32>(rng() % 10);  // ulp = 2^shift for values in [2^(53+shift), 2^(54+shift))
    u64 v = ((static_cast<u64>(1) << 52) | (rng() & ((static_cast<u64>(1) << 52) - 1))) << shift;
    v += (static_cast<u64>(1) << (shift - 1)) + (static_cast<u64>(i % 3) - 1);
    std::string text = std::to_string(v);
    if (i % 4 == 1) text += "e" + std::to_string(static_cast<i32>(rng() % 40) - 20);
    bool overflow = false;
    double got = DecimalToDouble(text.data(), text.size(), &overflow);
    ASSERT_EQ(Bits(strtod(text.c_str(), nullptr)), Bits(got)) << text;
  }
}
#endif

TEST(JsonReaderTest, NumbersIgnoreTheProcessLocale) {
  const char* const kCommaLocales[] = {"de_DE.UTF-8", "de_DE", "German_Germany.1252", "German", "fr_FR.UTF-8"};
  std::string saved = setlocale(LC_NUMERIC, nullptr);
  const char* used = nullptr;
  for (const char* name : kCommaLocales) {
    if (setlocale(LC_NUMERIC, name) && localeconv()->decimal_point[0] == ',') {
      used = name;
      break;
    }
  }
  if (!used) {
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECTED_SKIP("no locale with a decimal comma");
  }
  Doc doc("[1.5, 2.25e1]");
  setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(0, doc.err) << used;
  EXPECT_EQ(1.5, JsonNumber(JsonArrayItem(&doc.root, 0)));
  EXPECT_EQ(22.5, JsonNumber(JsonArrayItem(&doc.root, 1)));
}

}  // namespace
