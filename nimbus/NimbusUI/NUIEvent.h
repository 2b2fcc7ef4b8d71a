// Input events of the host window and the fixed ring that holds them until the main loop drains them.
#pragma once
#include "NClasses/NString.h"

enum NUIEventType {
  kUIEventClose = 1,
  kUIEventResize = 2,
  kUIEventRepaint = 3,
  kUIEventFocusGained = 4,
  kUIEventFocusLost = 5,
  kUIEventDpiChanged = 8,
  kUIEventThemeChanged = 9,
  kUIEventButtonDown = 10,
  kUIEventButtonUp = 11,
  kUIEventPointerMove = 12,
  kUIEventWheel = 13,
  kUIEventPointerLeave = 15,
  kUIEventDoubleClick = 16,
  kUIEventKeyDown = 20,
  kUIEventKeyUp = 21,
  kUIEventChar = 22,
  kUIEventTouchDown = 30,
  kUIEventTouchMove = 31,
  kUIEventTouchUp = 32,
  kUIEventFileDrop = 40,
  kUIEventImeComposition = 41,
  kUIEventImeResult = 42,
};

enum NUIModifier { kModShift = 1, kModCtrl = 2, kModAlt = 4, kModWin = 8, kModCapsLock = 16 };
enum NUIMouseButton { kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 4, kButtonX1 = 8, kButtonX2 = 16 };

struct NUIEvent {
  i32 type;
  i32 x, y;        // client coordinates of the pointer, drop or touch
  i32 width;       // or the number of dropped files
  i32 height;
  i32 key;         // virtual-key code, mouse button (mask for moves) or index of a dropped file
  i32 modifiers;
  i32 wheelY, wheelX;
  i32 character;   // character code, or the new DPI
  i32 touchId;
  NString text;    // a dropped file's path or IME text, UTF-8
};

constexpr i32 kUIEventRingSize = 256;

// One slot stays free, so at most 255 events wait; a full ring drops new events.
struct NUIEventRing {
  NUIEvent slots[kUIEventRingSize];
  i32 read;
  i32 write;
};

void EventRingInit(NUIEventRing* ring);
// Releases the texts the slots still hold.
void EventRingRelease(NUIEventRing* ring);
// Copies the event (its text shared); false when the ring is full and the event was dropped.
bool EventRingPush(NUIEventRing* ring, const NUIEvent* event);
// Takes the oldest event; out's previous text is released and replaced. The caller releases out->text
// when it no longer reuses the record.
bool EventRingPop(NUIEventRing* ring, NUIEvent* out);
i32 EventRingCount(const NUIEventRing* ring);
