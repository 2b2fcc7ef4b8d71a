/*
 * Decodes small PEM texts held in memory and checks the byte count returned, the bytes written and
 * the -1 given for refused input. Block assembles a text from separate BEGIN and END labels, and
 * Decode passes it on with its length, so a case can break one rule at a time. The rules for
 * labels are also tested on their own through PemLabelIsValid.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "TestBytes.h"
#include "tls/NPem.h"

namespace {

// QUJD stands for the values 16, 20, 9 and 3, which join to 0x414243, "ABC".
const std::string kAbc = "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n";

i32 Decode(const std::string& text, const char* label, u8* out, i32 capacity) {
  return PemDecode(text.data(), static_cast<i32>(text.size()), label, out, capacity);
}

std::string Block(const std::string& label, const std::string& body, const std::string& endLabel) {
  return "-----BEGIN " + label + "-----\n" + body + "\n-----END " + endLabel + "-----\n";
}

TEST(Pem, DecodesTheFirstBlockWithItsLabel) {
  u8 out[64];
  ASSERT_EQ(Decode(kAbc, "CERTIFICATE", out, 64), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "ABC");
  // A null label accepts whatever label the block has.
  EXPECT_EQ(Decode(kAbc, nullptr, out, 64), 3);
  // A label that is only the beginning of the block's label must not match.
  EXPECT_EQ(Decode(kAbc, "CERTIFICAT", out, 64), -1);
  EXPECT_EQ(Decode("junk before\r\n" + kAbc + "junk after", "CERTIFICATE", out, 64), 3);
  // Whitespace of every kind, anywhere in the body, is skipped.
  EXPECT_EQ(Decode(Block("X", " Q U\tJ\r\nD\r\nQU\nJ D ", "X"), "X", out, 64), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "ABCABC");
  // Only the first block counts.
  EXPECT_EQ(Decode(Block("A", "QUJD", "A") + Block("B", "QUJD", "B"), "B", out, 64), -1);
}

TEST(Pem, BodyAndLabelBreachesFail) {
  struct Case {
    std::string text;
    const char* why;
  };
  const std::string label65(65, 'L');
  // The unused low bits before padding must be zero. In "QUJ=" the J is 9, binary 001001, and its
  // last two bits would be lost; "QUI=" below has I, 001000, and gives two bytes. In "QR==" the R
  // is 010001, with a bit set among the four dropped, whereas Q is 010000.
  const Case cases[] = {
      {Block("CERTIFICATE", "QUJ=", "CERTIFICATE"), "padding drops a set bit"},
      {Block("CERTIFICATE", "QR==", "CERTIFICATE"), "padding drops set bits"},
      {Block("CERTIFICATE", "=QUJ", "CERTIFICATE"), "'=' first"},
      {Block("CERTIFICATE", "Q=UJ", "CERTIFICATE"), "'=' second"},
      {Block("CERTIFICATE", "QQ=A", "CERTIFICATE"), "data after '='"},
      {Block("CERTIFICATE", "QQ==QUJD", "CERTIFICATE"), "a group after a padded one"},
      {Block("CERTIFICATE", "QUJ", "CERTIFICATE"), "partial group"},
      {Block("CERTIFICATE", "QU*D", "CERTIFICATE"), "byte outside the alphabet"},
      {Block("CERTIFICATE", "QUJD", "CERTIFICATES"), "END label differs"},
      {Block(label65, "QUJD", label65), "label of 65 bytes"},
      {Block("A-B", "QUJD", "A-B"), "label holding '-'"},
      {Block("", "QUJD", ""), "empty label"},
      {"-----BEGIN CERTIFICATE-----\nQUJD\n", "no END line"},
      {"-----BEGIN CERTIFICATE\nQUJD\n", "no dashes after the label"},
  };
  // With a null label no mismatch with the caller's wish can be the cause, so each -1 comes from
  // the text itself.
  for (const Case& c : cases) {
    u8 out[16];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(Decode(c.text, nullptr, out, 16), -1) << c.why;
  }
  u8 out[16];
  EXPECT_EQ(Decode(Block("CERTIFICATE", "QQ==", "CERTIFICATE"), nullptr, out, 16), 1);
  EXPECT_EQ(Decode(Block("CERTIFICATE", "QUI=", "CERTIFICATE"), nullptr, out, 16), 2);
}

TEST(Pem, CapacityIsCheckedAndAFailureLeavesNothingBehind) {
  u8 out[8];
  // Output that fills the buffer exactly is accepted; the six bytes of the next case are not.
  EXPECT_EQ(Decode(Block("K", "QUJD", "K"), "K", out, 3), 3);
  memset(out, 0xEE, sizeof out);
  EXPECT_EQ(Decode(Block("K", "QUJDREVG", "K"), "K", out, 3), -1);
  EXPECT_EQ(ToHex(out, 3), "000000");  // the first group was written, then wiped
  memset(out, 0xEE, sizeof out);
  // There is room enough here, and the failure comes from the stray byte after a complete group,
  // so wiping can't depend on the cause.
  EXPECT_EQ(Decode(Block("K", "QUJD!", "K"), "K", out, 8), -1);
  EXPECT_EQ(ToHex(out, 3), "000000");
  // A null text and negative sizes are refused by return value, before they could be used as a
  // pointer or a count.
  EXPECT_EQ(PemDecode(nullptr, 5, nullptr, out, 8), -1);
  EXPECT_EQ(PemDecode(kAbc.data(), -1, nullptr, out, 8), -1);
  EXPECT_EQ(PemDecode(kAbc.data(), static_cast<i32>(kAbc.size()), nullptr, out, -1), -1);
}

// The length limit is 64 bytes, and a space inside is allowed, but control characters such as tab
// and 0x7F are not.
TEST(Pem, LabelValidity) {
  EXPECT_TRUE(PemLabelIsValid("CERTIFICATE", 11));
  EXPECT_TRUE(PemLabelIsValid("TRUSTED CERTIFICATE", 19));
  EXPECT_TRUE(PemLabelIsValid(std::string(64, 'A').c_str(), 64));
  EXPECT_FALSE(PemLabelIsValid(std::string(65, 'A').c_str(), 65));
  EXPECT_FALSE(PemLabelIsValid("", 0));
  EXPECT_FALSE(PemLabelIsValid("A\tB", 3));
  EXPECT_FALSE(PemLabelIsValid("A\x7F", 2));
}

}  // namespace
