/*
 * Pure integer geometry for the custom frame: WindowProc asks it for hit codes, drag codes and the
 * maximised client rectangle.
 */
#include "NUIWindowFrame.h"

namespace {

// MulDiv with rounding, as the window manager scales its metrics.
i32 Scale(i32 value, i32 dpi) { return i32((i64(value) * dpi + 48) / 96); }

}  // namespace

i32 FrameHitTest(i32 x, i32 y, i32 w, i32 h, i32 dpi, bool resizable, bool maximized) {
  if (!resizable || maximized) return kHitClient;
  if (dpi <= 0) dpi = 96;
  // Halves round up: at 120 DPI the border is (720 + 48) / 96 = 8 and the corner 23.
  i32 border = Scale(6, dpi);
  i32 corner = Scale(18, dpi);
  // Corners go before edges because they overlap them: at 96 DPI the point (10, 3) is top-left,
  // not top.
  if (y < corner && x < corner) return kHitTopLeft;
  if (y < corner && x >= w - corner) return kHitTopRight;
  if (y >= h - corner && x < corner) return kHitBottomLeft;
  if (y >= h - corner && x >= w - corner) return kHitBottomRight;
  if (x < border) return kHitLeft;
  if (x >= w - border) return kHitRight;
  if (y < border) return kHitTop;
  if (y >= h - border) return kHitBottom;
  return kHitClient;
}

i32 DragEdgeHitCode(i32 edge) {
  static const i32 kCodes[9] = {kHitCaption,  kHitLeft,     kHitRight,      kHitTop,       kHitBottom,
                                kHitTopLeft,  kHitTopRight, kHitBottomLeft, kHitBottomRight};
  // 0 is none of the codes in the table, so callers can test it as "no drag".
  return edge >= 0 && edge <= 8 ? kCodes[edge] : 0;
}

NFrameRect MaximizedClientRect(NFrameRect proposed, NFrameRect workArea) {
  // An empty work area (no monitor information) leaves the rectangle as proposed.
  if (workArea.right <= workArea.left || workArea.bottom <= workArea.top) return proposed;
  NFrameRect r = proposed;
  if (r.left < workArea.left) r.left = workArea.left;
  if (r.top < workArea.top) r.top = workArea.top;
  if (r.right > workArea.right) r.right = workArea.right;
  if (r.bottom > workArea.bottom) r.bottom = workArea.bottom;
  // A proposal wholly outside the work area would come out inverted; it collapses to zero width or
  // height instead.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}
