// The colour-index context and colour order against a plain transcription of the standard's
// get_palette_color_context (scores, a three-step stable selection sort, the hash), for every
// neighbourhood of every palette size at the top edge, the left edge and inside a block.
#include <gtest/gtest.h>

#include <string.h>

#include "image/avif/NAv1Palette.h"

namespace {

int32_t ReferenceContext(const uint8_t* map, int32_t row, int32_t col, int32_t n, uint8_t* order) {
  int32_t scores[8] = {};
  for (int32_t i = 0; i < 8; i++) order[i] = static_cast<uint8_t>(i);
  if (col > 0) scores[map[row * 64 + col - 1]] += 2;
  if (row > 0 && col > 0) scores[map[(row - 1) * 64 + col - 1]] += 1;
  if (row > 0) scores[map[(row - 1) * 64 + col]] += 2;
  for (int32_t i = 0; i < 3; i++) {
    int32_t maxScore = scores[i], maxIdx = i;
    for (int32_t j = i + 1; j < n; j++) {
      if (scores[j] > maxScore) {
        maxScore = scores[j];
        maxIdx = j;
      }
    }
    if (maxIdx != i) {
      uint8_t maxOrder = order[maxIdx];
      for (int32_t k = maxIdx; k > i; k--) {
        scores[k] = scores[k - 1];
        order[k] = order[k - 1];
      }
      scores[i] = maxScore;
      order[i] = maxOrder;
    }
  }
  const int32_t multipliers[3] = {1, 2, 2};
  const int32_t contexts[9] = {-1, -1, 0, -1, -1, 4, 3, 2, 1};
  int32_t hash = 0;
  for (int32_t i = 0; i < 3; i++) hash += scores[i] * multipliers[i];
  return contexts[hash];
}

TEST(Av1Palette, ColorContextAndOrderMatchTheStandard) {
  uint8_t map[2 * 64];
  struct Position {
    int32_t row, col;
  };
  const Position positions[] = {{0, 1}, {1, 0}, {1, 1}};
  int32_t checked = 0;
  for (int32_t n = 2; n <= 8; n++) {
    for (int32_t left = 0; left < n; left++) {
      for (int32_t above = 0; above < n; above++) {
        for (int32_t aboveLeft = 0; aboveLeft < n; aboveLeft++) {
          for (const Position& p : positions) {
            memset(map, 0, sizeof map);
            // The neighbours of (row, col); the other one of (0, 1) and (1, 0) is never read.
            if (p.col) map[p.row * 64 + p.col - 1] = static_cast<uint8_t>(left);
            if (p.row) map[(p.row - 1) * 64 + p.col] = static_cast<uint8_t>(above);
            if (p.row && p.col) map[(p.row - 1) * 64 + p.col - 1] = static_cast<uint8_t>(aboveLeft);
            uint8_t want[8], got[8];
            int32_t wantCtx = ReferenceContext(map, p.row, p.col, n, want);
            int32_t gotCtx = Av1PaletteColorContext(map, p.row, p.col, got);
            ASSERT_EQ(gotCtx, wantCtx) << n << " " << left << above << aboveLeft << " at " << p.row << "," << p.col;
            // Only the first n entries name colours of this palette.
            ASSERT_EQ(memcmp(got, want, static_cast<size_t>(n)), 0) << n << " " << left << above << aboveLeft;
            checked++;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
