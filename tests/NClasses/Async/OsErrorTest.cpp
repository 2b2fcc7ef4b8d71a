/*
 * Pins how system error numbers become the framework's i32 codes. The table drives OsErrorToCode
 * directly, while the second case enters through MapOsError, which takes signed input.
 */
#include <gtest/gtest.h>

#include "NClasses/Async/NOsError.h"

namespace {

TEST(OsError, TableOfNumbers) {
  struct Case {
    // Unsigned, so the last row can hold 0xFFFFFFFF, which must land on kIoOther like the other
    // unmapped numbers.
    u32 number;
    i32 code;
  };
  // System error numbers (Win32 and Winsock) and the framework's codes; codes without a name in NIoError
  // are written as numbers.
  static const Case kCases[] = {
      {0, kIoOther}, {121, kIoTimedOut}, {10060, kIoTimedOut}, {995, kIoCancelled},
      {10103, kIoCancelled}, {1225, kIoRefused}, {10061, kIoRefused}, {64, kIoReset},
      {10054, kIoReset}, {10052, kIoReset}, {10053, kIoAborted}, {1232, kIoHostUnreachable},
      {10051, kIoNetUnreachable}, {10050, kIoNetDown}, {10057, kIoNotConnected}, {10056, -11},
      {10036, -12}, {10037, -12}, {10058, -13}, {232, -14},
      {10048, -15}, {10049, -16}, {10047, -17}, {10038, -18},
      {234, -19}, {10035, kIoWouldBlock}, {10004, -21}, {161, kIoInvalidArgument},
      {10022, kIoInvalidArgument}, {5, -23}, {1314, -24}, {67, kIoNotFound},
      {183, -26}, {267, -28}, {10066, -29}, {10024, -30},
      {14, kIoNoMemory}, {10055, kIoNoMemory}, {112, -32}, {19, -33},
      {231, -34}, {10063, -35}, {1921, -36}, {17, -37},
      {1117, -39}, {10009, -40}, {122, -41}, {11001, kIoHostNotFound},
      {11002, kIoHostNotFound}, {11004, kIoHostNotFound}, {38, kIoEndOfFile}, {1, kIoOther},
      {10039, kIoOther}, {0xFFFFFFFFu, kIoOther},
  };
  // EXPECT keeps the loop going after a mismatch, so one run lists each wrong row by its number.
  for (const Case& c : kCases) EXPECT_EQ(c.code, OsErrorToCode(c.number)) << c.number;
}

TEST(OsError, MapOsErrorOnlyMapsPositiveNumbers) {
  EXPECT_EQ(kIoOther, MapOsError(0));
  // 10061 maps to kIoRefused, so kIoOther here shows the sign is not simply dropped before the
  // lookup.
  EXPECT_EQ(kIoOther, MapOsError(-10061));
  EXPECT_EQ(kIoRefused, MapOsError(10061));
}

}  // namespace
