#include <gtest/gtest.h>

#include <vector>

#include "net/NZstdFse.h"

namespace {

ZstdFseDistribution Distribution(int log, std::vector<int16_t> counts) {
  ZstdFseDistribution d = {};
  d.accuracyLog = log;
  d.symbols = static_cast<int32_t>(counts.size());
  for (size_t i = 0; i < counts.size(); ++i) d.counts[i] = counts[i];
  return d;
}

// The table as the format defines it, cell by cell: symbols below one at the top, the rest stepped over
// the free cells, then each symbol's states handed out in cell order.
std::vector<ZstdFseCell> FormatCells(const ZstdFseDistribution& d) {
  const int size = 1 << d.accuracyLog;
  std::vector<int> symbol(size, -1);
  int high = size - 1;
  for (int s = 0; s < d.symbols; ++s)
    if (d.counts[s] == -1) symbol[high--] = s;
  int pos = 0;
  for (int s = 0; s < d.symbols; ++s) {
    for (int i = 0; i < d.counts[s]; ++i) {
      symbol[pos] = s;
      do pos = (pos + (size >> 1) + (size >> 3) + 3) & (size - 1);
      while (pos > high);
    }
  }
  std::vector<int> next(d.symbols);
  for (int s = 0; s < d.symbols; ++s) next[s] = d.counts[s] == -1 ? 1 : d.counts[s];
  std::vector<ZstdFseCell> cells(size);
  for (int u = 0; u < size; ++u) {
    int state = next[symbol[u]]++;
    int bits = 0;
    while ((state << bits) < size) ++bits;
    cells[u] = {static_cast<uint16_t>((state << bits) - size), static_cast<uint8_t>(bits),
                static_cast<uint8_t>(symbol[u])};
  }
  return cells;
}

TEST(ZstdFseTable, CellsFollowTheFormatsSpread) {
  const ZstdFseDistribution kCases[] = {
      Distribution(5, {32}),                                   // one symbol
      Distribution(5, {9, 1, 0, 0, 22}),                       // zero counts between
      Distribution(6, {20, 20, 24}),                           // few symbols, many cells each
      Distribution(6, {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1,
                       1, 1, 1, -1, -1, -1, -1}),              // below one: the stepped spread
      Distribution(9, {460, 20, 10, 10, 5, 5, 2}),             // one symbol fills most cells
  };
  for (const ZstdFseDistribution& d : kCases) {
    std::vector<ZstdFseCell> want = FormatCells(d);
    std::vector<ZstdFseCell> got(want.size());
    ASSERT_TRUE(ZstdBuildFseTable(&d, got.data())) << d.accuracyLog << " " << d.symbols;
    for (size_t u = 0; u < want.size(); ++u) {
      EXPECT_EQ(got[u].symbol, want[u].symbol) << d.symbols << " cell " << u;
      EXPECT_EQ(got[u].bits, want[u].bits) << d.symbols << " cell " << u;
      EXPECT_EQ(got[u].nextBase, want[u].nextBase) << d.symbols << " cell " << u;
    }
  }
}

TEST(ZstdFseTable, RefusesCountsThatDoNotFillTheTable) {
  const ZstdFseDistribution kCases[] = {
      Distribution(5, {10, 10}),       // short
      Distribution(5, {31}),           // short by one
      Distribution(5, {30, 3}),        // over by one
      Distribution(5, {30, -1, -1, 1}),  // over with cells below one
      Distribution(5, {600}),          // far past the table
  };
  for (const ZstdFseDistribution& d : kCases) {
    std::vector<ZstdFseCell> cells(32);
    EXPECT_FALSE(ZstdBuildFseTable(&d, cells.data())) << d.symbols << " " << d.counts[0];
  }
}

}  // namespace
