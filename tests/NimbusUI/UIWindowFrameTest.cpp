/*
 * Checks the arithmetic behind a self-drawn window frame and the queue that carries window events.
 * Hit testing, the drag-edge codes and the maximised client area are plain calls with numbers in
 * and a result out, so no window is created. The event ring does hold state: it is initialised,
 * filled past its limit, drained in order, reused and released, with the texts owned separately by
 * the pusher, the ring and the popped event.
 */
#include <gtest/gtest.h>

#include "NimbusUI/NUIEvent.h"
#include "NimbusUI/NUIWindowFrame.h"

namespace {

TEST(UIWindowFrameTest, HitZonesScaleWithDpi) {
  struct Case {
    i32 x, y, dpi;
    i32 want;
  };
  // A 800 x 600 client area. At 144 DPI the border is 9 pixels and the corner zone 27.
  const Case kCases[] = {
      {0, 0, 96, kHitTopLeft},        {17, 17, 96, kHitTopLeft},      {18, 3, 96, kHitTop},
      {799, 0, 96, kHitTopRight},     {0, 599, 96, kHitBottomLeft},   {799, 599, 96, kHitBottomRight},
      {5, 300, 96, kHitLeft},         {6, 300, 96, kHitClient},       {794, 300, 96, kHitRight},
      {400, 594, 96, kHitBottom},     {400, 593, 96, kHitClient},     {8, 300, 144, kHitLeft},
      {9, 300, 144, kHitClient},      {26, 26, 144, kHitTopLeft},     {27, 8, 144, kHitTop},
      {27, 9, 144, kHitClient},       {791, 300, 144, kHitRight},     {790, 300, 144, kHitClient},
      {400, 300, 0, kHitClient},      {5, 300, 0, kHitLeft},  // an unknown DPI counts as 96
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.want, FrameHitTest(c.x, c.y, 800, 600, c.dpi, true, false)) << c.x << "," << c.y << " @" << c.dpi;
}

// The last two arguments are resizable and maximised: a maximised window is all client area even
// when resizable, and so is a fixed one.
TEST(UIWindowFrameTest, MaximisedOrFixedWindowHasNoResizeZone) {
  EXPECT_EQ(kHitClient, FrameHitTest(0, 0, 800, 600, 144, true, true));
  EXPECT_EQ(kHitClient, FrameHitTest(799, 599, 800, 600, 96, true, true));
  EXPECT_EQ(kHitClient, FrameHitTest(0, 300, 800, 600, 96, false, false));
}

TEST(UIWindowFrameTest, DragEdgesMapToHitCodes) {
  // The codes are Win32 HT values and not a plain offset from the edge: edge 4 gives 15 while edge
  // 5 gives 13.
  const i32 kWant[9] = {2, 10, 11, 12, 15, 13, 14, 16, 17};
  for (i32 edge = 0; edge < 9; ++edge) EXPECT_EQ(kWant[edge], DragEdgeHitCode(edge)) << edge;
  EXPECT_EQ(0, DragEdgeHitCode(-1));
  EXPECT_EQ(0, DragEdgeHitCode(9));
}

TEST(UIWindowFrameTest, MaximisedClientAreaStaysInsideWorkArea) {
  // A maximised window is placed 8 pixels beyond each monitor edge; its client area must not follow.
  NFrameRect work = {0, 0, 1600, 960};
  // Each side is clamped to the work area: left -8 becomes 0 and right 1608 becomes 1600.
  NFrameRect r = MaximizedClientRect({-8, -8, 1608, 968}, work);
  EXPECT_EQ(0, r.left);
  EXPECT_EQ(0, r.top);
  EXPECT_EQ(1600, r.right);
  EXPECT_EQ(960, r.bottom);
  // A second monitor to the right, and no monitor information at all.
  r = MaximizedClientRect({1592, -8, 3208, 1088}, {1600, 0, 3200, 1080});
  EXPECT_EQ(1600, r.left);
  EXPECT_EQ(3200, r.right);
  // An empty work area means unknown, so the rectangle comes back unclipped instead of shrinking
  // to nothing.
  r = MaximizedClientRect({-8, -8, 100, 100}, {0, 0, 0, 0});
  EXPECT_EQ(-8, r.left);
}

TEST(UIWindowFrameTest, RingKeepsAtMost255Events) {
  static NUIEventRing ring;
  EventRingInit(&ring);
  for (i32 i = 0; i < 300; ++i) {
    NUIEvent e = {};
    e.type = kUIEventKeyDown;
    e.key = i;
    e.text = StringFromCStr(i % 2 ? "odd" : "even");
    // Pushes 0 to 254 succeed and the rest are refused. The caller releases its own text either
    // way, yet the pops below still read it.
    EXPECT_EQ(i < 255, EventRingPush(&ring, &e)) << i;
    StringRelease(&e.text);
  }
  EXPECT_EQ(255, EventRingCount(&ring));
  NUIEvent out = {};
  for (i32 i = 0; i < 255; ++i) {
    ASSERT_TRUE(EventRingPop(&ring, &out));
    EXPECT_EQ(i, out.key);
    EXPECT_STREQ(i % 2 ? "odd" : "even", StringData(&out.text));
  }
  EXPECT_FALSE(EventRingPop(&ring, &out));
  // The ring wraps: slots are reused and their old texts replaced.
  for (i32 round = 0; round < 3; ++round) {
    NUIEvent e = {};
    e.type = kUIEventFileDrop;
    e.key = round;
    e.text = StringFromCStr("C:\\a.txt");
    EXPECT_TRUE(EventRingPush(&ring, &e));
    StringRelease(&e.text);
    ASSERT_TRUE(EventRingPop(&ring, &out));
    EXPECT_EQ(round, out.key);
    EXPECT_STREQ("C:\\a.txt", StringData(&out.text));
  }
  // The pops reuse out, which still owns the last text.
  StringRelease(&out.text);
  EventRingRelease(&ring);
}

}  // namespace
