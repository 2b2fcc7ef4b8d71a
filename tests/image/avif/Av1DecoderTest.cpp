// The per-4x4 grid fill every block and transform block uses: its overlapping stores must set exactly
// the n entries asked for, at any alignment, and nothing either side.
#include <gtest/gtest.h>

#include <string.h>

#include "image/avif/NAv1Decoder.h"

namespace {

TEST(Av1Decoder, FillUnitsSetsExactlyTheCountAsked) {
  for (size_t n = 0; n <= 40; n++) {
    for (size_t offset = 0; offset < 8; offset++) {
      uint8_t row[64];
      memset(row, 0xEE, sizeof row);
      Av1FillUnits(row + 8 + offset, static_cast<uint8_t>(n + 1), n);
      for (size_t i = 0; i < sizeof row; i++) {
        bool inside = i >= 8 + offset && i < 8 + offset + n;
        ASSERT_EQ(row[i], inside ? n + 1 : 0xEE) << "n " << n << " offset " << offset << " at " << i;
      }
    }
  }
}

}  // namespace
