// NUIWindow: the framework's top-level native window. With the custom-frame option the whole window is
// client area (the page draws caption and buttons) and the window supplies resize borders and, on
// request, the system's move and size loops. Window messages become NUIEvents in a ring that the main
// loop drains. Everything except BeginDrag belongs to the thread that created the window.
#pragma once
#include "NClasses/NString.h"
#include "NUIEvent.h"

enum NUIWindowFlags {
  kWindowResizable = 2,
  kWindowCustomFrame = 4,
  kWindowTopmost = 8,
  kWindowPopup = 0x10,  // implies custom frame and topmost
};

// Posted to the window to start a move or size loop from the page (see BeginDrag).
constexpr u32 kWindowDragRequestMessage = 0x8002;

typedef void (*NUIResizeCallback)(void* user);

struct NUIWindowState;

class NUIWindow {
 public:
  NUIWindow();
  ~NUIWindow();
  NUIWindow(const NUIWindow&) = delete;
  NUIWindow& operator=(const NUIWindow&) = delete;

  bool Create(const char* title, i32 width, i32 height, i32 flags);
  void Show();
  void Hide();
  void SetTitle(const char* title);
  void SetBackgroundColor(i32 rgb);
  void SetMinSize(i32 width, i32 height);
  void SetResizeCallback(NUIResizeCallback callback, void* user);
  // Any thread: remembers the edge (0..8) and posts the drag request to the window.
  bool BeginDrag(i32 edge);
  bool PollEvents(NUIEvent* out);
  bool PopEvent(NUIEvent* out);
  void PushEvent(const NUIEvent* event);
  void GetClientSize(i32* width, i32* height) const;
  bool IsOpen() const;
  void* GetHwnd() const;  // HWND
  void Destroy();
  NString LastError() const;

  i32 backgroundColor;  // 0xRRGGBB
  u8 hasBackground;
  NUIWindowState* state;  // null when its allocation failed
};

// Sets the process DPI awareness once per process (per-monitor v2, else per-monitor, else system).
void EnableDpiAwareness();
// The screen's logical pixels per inch over 96; 1.0 when unknown.
float GetDpiScale();
float GetSystemDpiScale();
