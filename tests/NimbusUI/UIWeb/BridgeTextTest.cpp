/*
 * Checks the plain-text side of the bridge: a request string is parsed into id, method and
 * argument text, JSON string values are decoded, and answers go back out as messages wrapped in a
 * delivery script. Literal inputs, many in tables, are compared with exact expected bytes, so a
 * change in member order or escaping shows up here. Returned strings pass through Take, which
 * frees them, while each parsed request has to be released by the test itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "NimbusUI/UIWeb/NBridgeText.h"

namespace {

// Consumes the string handed in: the bytes are copied out by stored length before the release,
// because the data pointer belongs to the record. Copying by length keeps an embedded NUL visible
// to the comparison.
std::string Take(NString s) {
  std::string out(StringData(&s), size_t(StringLength(&s)));
  StringRelease(&s);
  return out;
}

// Acceptance depends on a top-level "t" of exactly "req" and a numeric id from 0 to
// 9223372036854775807. A fraction is cut off, so 12.5 gives 12, and -0 counts as 0 while -1 is
// refused. A missing "m" does not fail the parse.
TEST(BridgeTextTest, RequestIdRules) {
  struct Case {
    const char* text;
    bool ok;
    long long id;
  };
  const Case kCases[] = {
      {R"({"t":"req","id":7,"m":"x","a":{}})", true, 7},
      {R"({"t":"req","id":0,"m":"x"})", true, 0},
      {R"({"t":"req","id": -0,"m":"x"})", true, 0},
      {R"({"t":"req","id":12.5,"m":"x"})", true, 12},
      {R"({"t":"req","id":9223372036854775807})", true, 9223372036854775807LL},
      {R"({"t":"req","id":9223372036854775808})", false, 0},  // beyond 64 bits: no overflow, no answer
      {R"({"t":"req","id":123456789012345678901234567890})", false, 0},
      {R"({"t":"req","id":"7"})", false, 0},
      {R"({"t":"req","id":null})", false, 0},
      {R"({"t":"req","id":-1})", false, 0},
      {R"({"t":"req"})", false, 0},
      {R"({"t":"res","id":1})", false, 0},
      {R"({"t":"reqx","id":1})", false, 0},
      {R"({"x":{"t":"req"},"id":1})", false, 0},  // a nested "t" does not count
      {R"(["t","req"])", false, 0},
      {R"({"id":3,"t":"req"})", true, 3},  // members in any order
      {"", false, 0},
  };
  for (const Case& c : kCases) {
    NBridgeRequest r;
    EXPECT_EQ(c.ok, ParseBridgeRequest(c.text, &r)) << c.text;
    // For refused rows the table's 0 is only a filler, so the id is compared after a successful
    // parse alone.
    if (c.ok) {
      EXPECT_EQ(c.id, r.id) << c.text;
    }
    // Runs after refused texts too, so the parser has to leave a releasable record even when it
    // returns false.
    BridgeRequestRelease(&r);
  }
}

// The argument object is kept as raw text, so finding its end means ignoring braces inside
// strings, as in "}{\"}". Anything but a closed object becomes "{}" and the request still parses.
// A method that is not a string becomes empty, and an "m" inside the arguments is not taken for
// the method.
TEST(BridgeTextTest, ArgumentObjectIsCopiedWholeOrReplaced) {
  struct Case {
    const char* text;
    const char* args;
    const char* method;
  };
  const Case kCases[] = {
      {R"({"t":"req","id":1,"m":"a.b","a":{"x":"}{\"}","y":[1,{"z":2}]}})", R"({"x":"}{\"}","y":[1,{"z":2}]})", "a.b"},
      {R"({"t":"req","id":1,"m":"a","a":[1,2]})", "{}", "a"},
      {R"({"t":"req","id":1,"m":"a","a":5})", "{}", "a"},
      {R"({"t":"req","id":1,"m":"a","a":null})", "{}", "a"},
      {R"({"t":"req","id":1,"m":"a","a":{"open":1)", "{}", "a"},  // not closed before the end
      {R"({"t":"req","id":1,"m":7,"a": 	{}})", "{}", ""},
      {R"({"t":"req","id":1,"a":{"m":"inner"},"m":"outer"})", R"({"m":"inner"})", "outer"},
  };
  for (const Case& c : kCases) {
    NBridgeRequest r;
    ASSERT_TRUE(ParseBridgeRequest(c.text, &r)) << c.text;
    EXPECT_EQ(c.args, std::string(StringData(&r.args))) << c.text;
    EXPECT_EQ(c.method, std::string(StringData(&r.method))) << c.text;
    BridgeRequestRelease(&r);
  }
}

// The pair d83d de00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four UTF-8 bytes. An
// escaped NUL is left out, so it cannot end the C string early. A malformed or unknown escape
// loses only its backslash, and a missing or non-string member gives empty text.
TEST(BridgeTextTest, StringValuesDecodeEscapes) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case kCases[] = {
      {R"({"k":"a\"b\\c\/d\n\t"})", "a\"b\\c/d\n\t"},
      {R"({"k":"\u00e9\u4E2D"})", "\xC3\xA9\xE4\xB8\xAD"},
      {R"({"k":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},  // a surrogate pair joins into one code point
      {R"({"k":"\ud83dx"})", "\xED\xA0\xBDx"},           // a lone surrogate is written unchanged
      {R"({"k":"a\u0000b"})", "ab"},
      {R"({"k":"\u12G4"})", "u12G4"},
      {R"({"k":"\q"})", "q"},
      {"{\"k\":\"abc\\", "abc\\"},
      {R"({"k":"unterminated)", "unterminated"},
      {R"({"k":5})", ""},
      {R"({"other":"x"})", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, Take(JsonGetStringValue(c.text, "k"))) << c.text;
  u32 v = 0;
  EXPECT_TRUE(ParseHex4("aF09", &v));
  EXPECT_EQ(0xAF09u, v);
  // A space refuses the whole group rather than yielding the digits read before it.
  EXPECT_FALSE(ParseHex4("12 4", &v));
}

TEST(BridgeTextTest, MessagesAndDeliveryScript) {
  EXPECT_EQ(R"({"t":"res","id":42,"r":{"a":1}})", Take(BridgeResultMessage(42, R"({"a":1})")));
  EXPECT_EQ(R"({"t":"res","id":1,"r":null})", Take(BridgeResultMessage(1, "")));
  EXPECT_EQ("{\"t\":\"err\",\"id\":3,\"c\":\"EX\",\"e\":\"q\\\"b\\\\c\\u001B/\xC3\xA9\"}",
            Take(BridgeErrorMessage(3, "EX", "q\"b\\c\x1B/\xC3\xA9")));
  EXPECT_EQ(R"({"t":"err","id":3,"c":"EFAIL","e":""})", Take(BridgeErrorMessage(3, nullptr, nullptr)));
  EXPECT_EQ(R"({"t":"err","id":9,"c":"EDROPPED","e":"handler dropped the reply"})", Take(BridgeDroppedMessage(9)));
  EXPECT_EQ(R"({"t":"evt","n":"scan.progress","d":{"p":1}})", Take(BridgeEventMessage("scan.progress", R"({"p":1})")));
  EXPECT_EQ(R"({"t":"evt","n":"","d":null})", Take(BridgeEventMessage(nullptr, nullptr)));
  // The message is quoted once more as a string literal for JSON.parse, so the two backslashes in
  // it become four in the script.
  EXPECT_EQ(R"(window.__nimbusRecv(JSON.parse("{\"t\":\"res\",\"id\":1,\"r\":\"a\\\\b\"}")))",
            Take(BridgeDeliveryScript(R"({"t":"res","id":1,"r":"a\\b"})")));
}

TEST(BridgeTextTest, ReplyValidation) {
  EXPECT_TRUE(IsJsonValueText(R"({"a":[1,2,"\u00e9"]})"));
  EXPECT_TRUE(IsJsonValueText("\"\xE4\xB8\xAD\xEF\xBF\xBD\""));  // a real U+FFFD is fine
  EXPECT_FALSE(IsJsonValueText("{\"a\":1"));
  EXPECT_FALSE(IsJsonValueText("not json"));
  EXPECT_FALSE(IsJsonValueText("\"\xE4\xB8\""));  // cut inside a UTF-8 sequence
  EXPECT_FALSE(IsJsonValueText(""));
  EXPECT_FALSE(IsJsonValueText(nullptr));
}

TEST(BridgeTextTest, HostileRequestsStayInBounds) {
  // Unterminated strings, stray brackets and lone backslashes at every cut of a request.
  const std::string full = R"({"t":"req","id":77,"m":"x\"y\\","a":{"s":"}\\\"{","n":[{"}":1}]}})";
  // The parse result is ignored, since most cuts are invalid; the loop is about reads and
  // releases. Both ends are included: the empty text and the full request.
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    std::string text = full.substr(0, cut);
    NBridgeRequest r;
    ParseBridgeRequest(text.c_str(), &r);
    BridgeRequestRelease(&r);
  }
  NBridgeRequest r;
  ASSERT_TRUE(ParseBridgeRequest(full.c_str(), &r));
  // The method comes back decoded while the arguments keep their escapes exactly as sent.
  EXPECT_EQ("x\"y\\", std::string(StringData(&r.method)));
  EXPECT_EQ(R"({"s":"}\\\"{","n":[{"}":1}]})", std::string(StringData(&r.args)));
  BridgeRequestRelease(&r);
}

}  // namespace
