// The geometry of the frameless window, kept free of the OS so it can be checked anywhere: which resize
// zone a point is in, and where a maximised window's client area must end.
#pragma once
#include "NClasses/NTypes.h"

// Hit-test codes of the window manager.
enum NHitCode {
  kHitClient = 1,
  kHitCaption = 2,
  kHitLeft = 10,
  kHitRight = 11,
  kHitTop = 12,
  kHitTopLeft = 13,
  kHitTopRight = 14,
  kHitBottom = 15,
  kHitBottomLeft = 16,
  kHitBottomRight = 17,
};

// The zone of client point (x, y) in a client area of w x h at the given DPI: corners of 18 and borders
// of 6 pixels at 96 DPI, scaled; everything is client area when the window cannot be resized or is
// maximised.
i32 FrameHitTest(i32 x, i32 y, i32 w, i32 h, i32 dpi, bool resizable, bool maximized);

// The hit-test code for a drag edge 0..8 (0 caption, then l, r, t, b, tl, tr, bl, br); 0 for others.
i32 DragEdgeHitCode(i32 edge);

struct NFrameRect {
  i32 left, top, right, bottom;
};

// A maximised window is placed with its invisible sizing frame outside the monitor; the client area of a
// frameless window must not follow it there. The proposed rectangle cut to the monitor's work area.
NFrameRect MaximizedClientRect(NFrameRect proposed, NFrameRect workArea);
