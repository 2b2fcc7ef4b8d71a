#include <gtest/gtest.h>

#include "NClasses/Async/NOsError.h"

namespace {

TEST(OsError, TableOfNumbers) {
  struct Case {
    u32 number;
    i32 code;
  };
  static const Case kCases[] = {
      {0, -1},       {121, -2},    {10060, -2},  {995, -3},    {10103, -3},  {1225, -4},  {10061, -4},
      {64, -5},      {10054, -5},  {10052, -5},  {10053, -6},  {1232, -7},   {10051, -8}, {10050, -9},
      {10057, -10},  {10056, -11}, {10036, -12}, {10037, -12}, {10058, -13}, {232, -14},  {10048, -15},
      {10049, -16},  {10047, -17}, {10038, -18}, {234, -19},   {10035, -20}, {10004, -21}, {161, -22},
      {10022, -22},  {5, -23},     {1314, -24},  {67, -25},    {183, -26},   {267, -28},  {10066, -29},
      {10024, -30},  {14, -31},    {10055, -31}, {112, -32},   {19, -33},    {231, -34},  {10063, -35},
      {1921, -36},   {17, -37},    {1117, -39},  {10009, -40}, {122, -41},   {11001, -50}, {11002, -50},
      {11004, -50},  {38, -54},    {1, -1},      {10039, -1},  {0xFFFFFFFFu, -1},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.code, OsErrorToCode(c.number)) << c.number;
}

TEST(OsError, MapOsErrorOnlyMapsPositiveNumbers) {
  EXPECT_EQ(-1, MapOsError(0));
  EXPECT_EQ(-1, MapOsError(-10061));
  EXPECT_EQ(-4, MapOsError(10061));
}

}  // namespace
