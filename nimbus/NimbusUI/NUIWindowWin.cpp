/*
 * Runs the framework's native window on Win32: it creates the window, turns its messages into
 * queued events and handles the custom frame. Create hands the state block to CreateWindowExW, and
 * WindowProc stores it in the window's user data at WM_NCCREATE and reads it back for later
 * messages. PollEvents dispatches the thread's waiting messages, whose handlers push into the
 * state's ring, and then pops one event. System functions that may be absent are looked up at run
 * time and skipped when not found. Destroy detaches the state before the window goes; the
 * destructor also frees it.
 */
#include <windows.h>
#include <windowsx.h>
#include <shellapi.h>
#include <imm.h>
#include <oleacc.h>

#include "NClasses/NMemory.h"
#include "NWinProc.h"
#include "NClasses/NUtfConvert.h"
#include "NClasses/NWideText.h"
#include "NTheme.h"
#include "NUIWindow.h"
#include "NUIWindowFrame.h"

// One zeroed heap block per NUIWindow, which outlives the HWND: Destroy resets the window fields
// but keeps the ring, brush, minimum size and last error, so they carry over to a later Create.
struct NUIWindowState {
  HWND hwnd;
  // Set late in Create and cleared by WM_DESTROY or Destroy, so messages handled while
  // CreateWindowExW runs still see 0.
  u8 alive;
  u8 visible;
  u8 customFrame;
  u8 resizable;
  // Nonzero while a request for WM_MOUSELEAVE is armed.
  u8 mouseTracked;
  // Client size from the last WM_SIZE, seeded by Create with the requested size; WM_MOVE compares
  // the live size with it.
  i32 clientWidth;
  i32 clientHeight;
  NString lastError;
  NUIEventRing ring;
  NUIResizeCallback resizeCallback;
  void* resizeUser;
  i32 minWidth;
  i32 minHeight;
  HBRUSH background;
  // -1 when no drag waits. BeginDrag writes it from any thread and the window's thread takes it,
  // both through AtomicExchange, so a newer request replaces an older one.
  volatile i32 pendingEdge;
  // -1 until the system accepts the dark title bar, then 1.
  i32 darkTitle;
};

namespace {

const wchar_t kClassName[] = L"NUIWindowCls";
const UINT kDwmNcRenderingPolicy = 2;
const UINT kDwmNcRenderingEnabled = 2;
const DWORD kDwmImmersiveDarkMode = 20;
const DWORD kDwmImmersiveDarkModeOld = 19;
const UINT kCopyGlobalData = 0x49;

typedef HRESULT(WINAPI* DwmSetWindowAttributeFn)(HWND, DWORD, LPCVOID, DWORD);
struct NMargins {
  int left, right, top, bottom;
};
typedef HRESULT(WINAPI* DwmExtendFrameFn)(HWND, const NMargins*);
typedef BOOL(WINAPI* ChangeMessageFilterExFn)(HWND, UINT, DWORD, void*);
typedef BOOL(WINAPI* RegisterTouchWindowFn)(HWND, ULONG);
typedef BOOL(WINAPI* GetTouchInputInfoFn)(HANDLE, UINT, TOUCHINPUT*, int);
typedef BOOL(WINAPI* CloseTouchInputHandleFn)(HANDLE);
typedef UINT(WINAPI* GetDpiForWindowFn)(HWND);

volatile i32 g_dpiAwarenessDone = 0;
// Tested only for being nonzero, since windows are created by class name; 1 stands for a class
// that was already registered.
ATOM g_windowClass = 0;

// Loaded on the first call and kept for the life of the process; a failed load is remembered as
// null and not tried again.
HMODULE DwmModule() {
  static HMODULE module = LoadLibraryW(L"dwmapi.dll");
  return module;
}

// A missing library or function gives E_NOTIMPL, so callers using SUCCEEDED treat it like an
// attribute the system refused.
HRESULT DwmSetAttribute(HWND hwnd, DWORD attribute, const void* value, DWORD size) {
  HMODULE dwm = DwmModule();
  auto fn = dwm ? ProcAs<DwmSetWindowAttributeFn>(GetProcAddress(dwm, "DwmSetWindowAttribute")) : nullptr;
  return fn ? fn(hwnd, attribute, value, size) : E_NOTIMPL;
}

// user32.dll is already loaded in a process that calls it directly, so the handle needs no load or
// release. The result is null where the system lacks the function.
FARPROC User32Proc(const char* name) { return GetProcAddress(GetModuleHandleW(L"user32.dll"), name); }

// GetKeyState gives the keys as of the message being handled, not as they are now. The high bit
// means held and the low bit toggled, which is why Caps Lock tests bit 0. Shift and Ctrl held with
// Caps Lock on give 1 + 2 + 16 = 19.
i32 Modifiers() {
  i32 m = 0;
  if (GetKeyState(VK_SHIFT) & 0x8000) m |= kModShift;
  if (GetKeyState(VK_CONTROL) & 0x8000) m |= kModCtrl;
  if (GetKeyState(VK_MENU) & 0x8000) m |= kModAlt;
  if ((GetKeyState(VK_LWIN) | GetKeyState(VK_RWIN)) & 0x8000) m |= kModWin;
  if (GetKeyState(VK_CAPITAL) & 1) m |= kModCapsLock;
  return m;
}

// Builds the mask a move event carries in key: left and right held together give 1 + 4 = 5.
i32 HeldButtons(WPARAM wp) {
  i32 b = 0;
  if (wp & MK_LBUTTON) b |= kButtonLeft;
  if (wp & MK_MBUTTON) b |= kButtonMiddle;
  if (wp & MK_RBUTTON) b |= kButtonRight;
  if (wp & MK_XBUTTON1) b |= kButtonX1;
  if (wp & MK_XBUTTON2) b |= kButtonX2;
  return b;
}

NString WideToText(const wchar_t* text, i32 units) { return WideNToUtf8(reinterpret_cast<const wchar16*>(text), units); }

// UTF-8 to a bounded wide title; a failed conversion gives an empty title.
void ToTitle(const char* title, wchar_t* out, i32 capacity) {
  out[0] = 0;
  if (!title) return;
  NString s = StringFromCStr(title);
  NWString w = Utf8ToWide(&s);
  StringRelease(&s);
  i32 n = WStringLength(&w);
  // One place is kept for the terminator: SetTitle's capacity of 513 leaves room for 512 units.
  if (n >= capacity) n = capacity - 1;
  if (n > 0) memcpy(out, WStringData(&w), size_t(n) * sizeof(wchar_t));
  out[n > 0 ? n : 0] = 0;
  WStringRelease(&w);
}

// The result of the push is ignored here and in the other queueing helpers, so when the ring is
// full the event is lost and the handler goes on.
void Queue(NUIWindowState* s, i32 type, i32 x = 0, i32 y = 0) {
  NUIEvent e = {};
  e.type = type;
  e.x = x;
  e.y = y;
  e.modifiers = Modifiers();
  EventRingPush(&s->ring, &e);
}

// Takes over the caller's reference to text: the ring makes its own share and this one is
// released, also when the ring is full. The caller must not release it again.
void QueueText(NUIWindowState* s, i32 type, NString text) {
  NUIEvent e = {};
  e.type = type;
  e.modifiers = Modifiers();
  e.text = text;
  EventRingPush(&s->ring, &e);
  StringRelease(&text);
}

// Runs the callback directly inside the message. During the system's modal move and size loops the
// main loop is not draining events, so this is how the page can still follow the window.
void CallResize(NUIWindowState* s) {
  if (s->resizeCallback) s->resizeCallback(s->resizeUser);
}

void QueueButton(NUIWindowState* s, i32 type, LPARAM lp, i32 button) {
  NUIEvent e = {};
  e.type = type;
  // The macros keep the sign, which LOWORD would lose: with the mouse captured, a point left of
  // the client area has a negative x.
  e.x = GET_X_LPARAM(lp);
  e.y = GET_Y_LPARAM(lp);
  e.key = button;
  e.modifiers = Modifiers();
  EventRingPush(&s->ring, &e);
}

i32 XButton(WPARAM wp) { return HIWORD(wp) == XBUTTON2 ? kButtonX2 : kButtonX1; }

void QueueWheel(NUIWindowState* s, HWND hwnd, WPARAM wp, LPARAM lp, bool horizontal) {
  // Wheel messages carry screen coordinates, unlike the button messages, so the point is converted
  // before it is queued.
  POINT pt = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  ScreenToClient(hwnd, &pt);
  NUIEvent e = {};
  e.type = kUIEventWheel;
  e.x = pt.x;
  e.y = pt.y;
  e.modifiers = Modifiers();
  if (horizontal) e.wheelX = GET_WHEEL_DELTA_WPARAM(wp);
  else e.wheelY = GET_WHEEL_DELTA_WPARAM(wp);
  EventRingPush(&s->ring, &e);
}

// Queues one event per file, each with the total in width and its own index in key: three files
// give keys 0, 1 and 2, all with width 3. A file whose buffer cannot be allocated is skipped, so a
// reader must not wait for every index.
void HandleDropFiles(NUIWindowState* s, HDROP drop) {
  UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  POINT pt = {0, 0};
  DragQueryPoint(drop, &pt);
  for (UINT i = 0; i < count; ++i) {
    // The length leaves out the terminator, hence the extra unit in the allocation and in the
    // second call.
    UINT units = DragQueryFileW(drop, i, nullptr, 0);
    wchar_t* path = static_cast<wchar_t*>(MemAlloc((u64(units) + 1) * sizeof(wchar_t)));
    if (!path) continue;
    DragQueryFileW(drop, i, path, units + 1);
    NUIEvent e = {};
    e.type = kUIEventFileDrop;
    e.x = pt.x;
    e.y = pt.y;
    e.width = i32(count);
    e.key = i32(i);
    e.modifiers = Modifiers();
    e.text = WideToText(path, i32(units));
    EventRingPush(&s->ring, &e);
    StringRelease(&e.text);
    MemFree(path);
  }
  // Frees the memory behind the drop handle, so it must follow the last query.
  DragFinish(drop);
}

void HandleImeComposition(NUIWindowState* s, HWND hwnd, LPARAM lp) {
  static HMODULE imm = LoadLibraryW(L"imm32.dll");
  if (!imm) return;
  auto getContext = ProcAs<HIMC(WINAPI*)(HWND)>(GetProcAddress(imm, "ImmGetContext"));
  auto getString =
      ProcAs<LONG(WINAPI*)(HIMC, DWORD, LPVOID, DWORD)>(GetProcAddress(imm, "ImmGetCompositionStringW"));
  auto releaseContext = ProcAs<BOOL(WINAPI*)(HWND, HIMC)>(GetProcAddress(imm, "ImmReleaseContext"));
  if (!getContext || !getString || !releaseContext) return;
  HIMC himc = getContext(hwnd);
  if (!himc) return;
  // One message can carry both strings. The result goes first, so committed text is queued before
  // the composition that follows it.
  const DWORD kinds[2] = {GCS_RESULTSTR, GCS_COMPSTR};
  const i32 types[2] = {kUIEventImeResult, kUIEventImeComposition};
  for (int k = 0; k < 2; ++k) {
    if (!(lp & kinds[k])) continue;
    // The first call only asks for the size in bytes and the second fills the buffer; 6 bytes are
    // 3 UTF-16 units.
    LONG bytes = getString(himc, kinds[k], nullptr, 0);
    if (bytes <= 0) continue;
    wchar_t* text = static_cast<wchar_t*>(MemAlloc(u64(bytes) + sizeof(wchar_t)));
    if (!text) continue;
    bytes = getString(himc, kinds[k], text, DWORD(bytes));
    if (bytes > 0) QueueText(s, types[k], WideToText(text, i32(bytes / 2)));
    MemFree(text);
  }
  // Each context obtained must be given back; the failures inside the loop use continue so that
  // they still arrive here.
  releaseContext(hwnd, himc);
}

void HandleTouch(NUIWindowState* s, HWND hwnd, WPARAM wp, LPARAM lp) {
  auto getInfo = ProcAs<GetTouchInputInfoFn>(User32Proc("GetTouchInputInfo"));
  auto closeHandle = ProcAs<CloseTouchInputHandleFn>(User32Proc("CloseTouchInputHandle"));
  UINT count = LOWORD(wp);
  // The local array holds 16 contacts; further ones in the same message are not read.
  if (count > 16) count = 16;
  TOUCHINPUT inputs[16];
  if (getInfo && count > 0 && getInfo(reinterpret_cast<HANDLE>(lp), count, inputs, sizeof(TOUCHINPUT))) {
    for (UINT i = 0; i < count; ++i) {
      // Touch positions are screen coordinates in hundredths of a pixel: 12345 becomes 123 before
      // the conversion to client coordinates.
      POINT pt = {inputs[i].x / 100, inputs[i].y / 100};
      ScreenToClient(hwnd, &pt);
      NUIEvent e = {};
      e.x = pt.x;
      e.y = pt.y;
      e.touchId = i32(inputs[i].dwID);
      e.modifiers = Modifiers();
      i32 mouseType;
      if (inputs[i].dwFlags & TOUCHEVENTF_DOWN) e.type = kUIEventTouchDown, mouseType = kUIEventButtonDown;
      else if (inputs[i].dwFlags & TOUCHEVENTF_UP) e.type = kUIEventTouchUp, mouseType = kUIEventButtonUp;
      else e.type = kUIEventTouchMove, mouseType = kUIEventPointerMove;
      EventRingPush(&s->ring, &e);
      // The primary contact is queued a second time as a left-button mouse event, so a page that
      // only knows the mouse still responds. Other contacts give touch events alone.
      if (inputs[i].dwFlags & TOUCHEVENTF_PRIMARY) {
        NUIEvent m = {};
        m.type = mouseType;
        m.x = pt.x;
        m.y = pt.y;
        m.key = kButtonLeft;
        m.modifiers = e.modifiers;
        EventRingPush(&s->ring, &m);
      }
    }
  }
  // WM_TOUCH is not passed on to the default handling, which would otherwise close the handle, so
  // it is closed here even when reading the contacts failed.
  if (closeHandle) closeHandle(reinterpret_cast<HANDLE>(lp));
}

UINT WindowDpi(HWND hwnd) {
  static auto fn = ProcAs<GetDpiForWindowFn>(User32Proc("GetDpiForWindow"));
  UINT dpi = fn ? fn(hwnd) : 0;
  return dpi ? dpi : 96;
}

// Only the style bit is cleared, so the window is not actually hidden, and the saved style is put
// back once the new text or icon has been stored.
LRESULT DefaultWithoutVisible(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The default handling of these messages draws the system caption when the window is visible.
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  if (style & WS_VISIBLE) SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~LONG_PTR(WS_VISIBLE));
  LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
  if (style & WS_VISIBLE) SetWindowLongPtrW(hwnd, GWL_STYLE, style);
  return r;
}

// Wraps the system's standard accessible object for the client area. Any failure gives 0, which
// sends WM_GETOBJECT on to the default handling.
LRESULT AccessibleObject(HWND hwnd, WPARAM wp) {
  static HMODULE oleacc = LoadLibraryW(L"oleacc.dll");
  if (!oleacc) return 0;
  auto create = ProcAs<HRESULT(WINAPI*)(HWND, LONG, REFIID, void**)>(
      GetProcAddress(oleacc, "CreateStdAccessibleObject"));
  auto result = ProcAs<LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN)>(GetProcAddress(oleacc, "LresultFromObject"));
  if (!create || !result) return 0;
  static const GUID kIIDAccessible = {0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  IUnknown* object = nullptr;
  if (FAILED(create(hwnd, OBJID_CLIENT, kIIDAccessible, reinterpret_cast<void**>(&object))) || !object) return 0;
  LRESULT r = result(kIIDAccessible, wp, object);
  // LresultFromObject keeps the reference it needs, so the one from the creation is dropped here.
  object->Release();
  return r;
}

// A custom frame gets the first look at its messages; what it does not return from falls into the
// common switch. There a return ends the handling and a break leads to DefWindowProcW at the end.
LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  auto* s = reinterpret_cast<NUIWindowState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages, such as WM_GETMINMAXINFO, can come before WM_NCCREATE, and Destroy clears the
  // pointer, so a null state is a normal case.
  if (!s) return DefWindowProcW(hwnd, msg, wp, lp);

  if (s->customFrame) {
    switch (msg) {
      case WM_NCCALCSIZE:
        // The whole window is client area. A maximised window hangs its sizing frame over the monitor's
        // edges; its client area stays inside the work area.
        if (wp && IsZoomed(hwnd)) {
          // rgrc[0] comes in as the proposed window rectangle and goes out as the client
          // rectangle. It is in screen coordinates like rcWork, so the two can be compared without
          // conversion.
          auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
          MONITORINFO mi = {};
          mi.cbSize = sizeof mi;
          HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
          if (monitor && GetMonitorInfoW(monitor, &mi)) {
            NFrameRect proposed = {params->rgrc[0].left, params->rgrc[0].top, params->rgrc[0].right,
                                   params->rgrc[0].bottom};
            NFrameRect work = {mi.rcWork.left, mi.rcWork.top, mi.rcWork.right, mi.rcWork.bottom};
            NFrameRect r = MaximizedClientRect(proposed, work);
            params->rgrc[0] = RECT{r.left, r.top, r.right, r.bottom};
          }
        }
        return 0;
      case WM_NCPAINT:
      case 0xAE:
      case 0xAF:
        return 0;
      case WM_SETTEXT:
      case WM_SETICON:
        return DefaultWithoutVisible(hwnd, msg, wp, lp);
      case WM_NCACTIVATE:
        CallResize(s);
        Queue(s, kUIEventRepaint);
        // The default handling repaints the system caption over the page; a minimised window still gets
        // it, told not to repaint (-1). Otherwise deactivation is allowed without it.
        if (IsIconic(hwnd)) return DefWindowProcW(hwnd, msg, wp, -1);
        return LRESULT(!wp);
      case WM_NCLBUTTONDOWN: {
        // For a caption or border code the default handling runs the whole move or size loop and
        // returns when it ends, so the callback and repaint below see the final place and size.
        LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
        CallResize(s);
        Queue(s, kUIEventRepaint);
        return r;
      }
      case WM_NCMOUSELEAVE:
        return 0;
      case WM_NCHITTEST: {
        // The position is in screen coordinates and can be negative on a monitor left of or above
        // the primary one, so the signed macros are needed.
        POINT pt = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        ScreenToClient(hwnd, &pt);
        RECT rc;
        GetClientRect(hwnd, &rc);
        return FrameHitTest(pt.x, pt.y, rc.right - rc.left, rc.bottom - rc.top, i32(WindowDpi(hwnd)),
                            s->resizable != 0, IsZoomed(hwnd) != 0);
      }
      default:
        break;
    }
  }

  switch (msg) {
    case WM_DESTROY:
      s->alive = 0;
      return 0;
    case WM_CLOSE:
      // The default handling would destroy the window at once; here the request is only queued and
      // the window stays open until its owner acts.
      Queue(s, kUIEventClose);
      return 0;
    case WM_SIZE: {
      // The new size is stored before the callback runs, so a callback that calls GetClientSize
      // gets the new values.
      s->clientWidth = LOWORD(lp);
      s->clientHeight = HIWORD(lp);
      NUIEvent e = {};
      e.type = kUIEventResize;
      e.width = s->clientWidth;
      e.height = s->clientHeight;
      e.modifiers = Modifiers();
      EventRingPush(&s->ring, &e);
      CallResize(s);
      return 0;
    }
    case WM_MOVE: {
      // A client size that differs from the stored one means the window is being resized as well;
      // the callback is then left to WM_SIZE, which stores the new size first.
      RECT rc;
      if (!GetClientRect(hwnd, &rc) || (rc.right - rc.left == s->clientWidth && rc.bottom - rc.top == s->clientHeight))
        CallResize(s);
      return 0;
    }
    case WM_ACTIVATE:
    case WM_EXITSIZEMOVE:
      CallResize(s);
      Queue(s, kUIEventRepaint);
      return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_ERASEBKGND:
      if (s->background) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(reinterpret_cast<HDC>(wp), &rc, s->background);
      }
      // Reports the background as erased even without a brush, so the system does not ask for it
      // again at BeginPaint.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Beginning and ending the paint validates the window. Without it WM_PAINT would be
      // generated again and again, and the message loop in PollEvents would not run dry.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      Queue(s, kUIEventRepaint);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      // The limit applies to the outer window, frame included; 0 leaves the system's own minimum
      // in place.
      if (s->minWidth > 0) info->ptMinTrackSize.x = s->minWidth;
      if (s->minHeight > 0) info->ptMinTrackSize.y = s->minHeight;
      return 0;
    }
    case WM_GETOBJECT:
      // Object ids are negative 32-bit values, so the cast drops the upper half of a 64-bit lp
      // before comparing.
      if (LONG(lp) == OBJID_CLIENT) {
        LRESULT r = AccessibleObject(hwnd, wp);
        if (r) return r;
      }
      break;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command itself, so they are masked off: 0xF001
      // still matches SC_SIZE, 0xF000.
      if (!s->resizable && ((wp & 0xFFF0) == SC_MAXIMIZE || (wp & 0xFFF0) == SC_SIZE)) return 0;
      break;
    case WM_NCLBUTTONDBLCLK:
      if (!s->resizable) return 0;
      break;
    case WM_IME_SETCONTEXT:
      // Hides the system's own composition window, since the text reaches the page as events; the
      // other IME windows keep their flags.
      return DefWindowProcW(hwnd, msg, wp, lp & ~LPARAM(ISC_SHOWUICOMPOSITIONWINDOW));
    case WM_IME_COMPOSITION:
      HandleImeComposition(s, hwnd, lp);
      // Passing this on would make the default handling send the result again as character
      // messages, and the text would arrive twice.
      return 0;
    case WM_IME_ENDCOMPOSITION:
      // A composition event with no text marks the end of the composition.
      Queue(s, kUIEventImeComposition);
      break;
    case WM_TOUCH:
      HandleTouch(s, hwnd, wp, lp);
      return 0;
    case WM_DPICHANGED: {
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      // Moves to the rectangle the system suggests for the new DPI. WM_SIZE is handled inside this
      // call, so a resize event comes before the DPI event in the ring.
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      NUIEvent e = {};
      e.type = kUIEventDpiChanged;
      e.character = LOWORD(wp);
      e.modifiers = Modifiers();
      EventRingPush(&s->ring, &e);
      return 0;
    }
    case kWindowDragRequestMessage: {
      // Taking the edge also clears it. If two requests are posted before the first is handled,
      // the first takes the newer edge and the second finds -1, which has no hit code and starts
      // nothing.
      i32 edge = AtomicExchange(&s->pendingEdge, -1);
      i32 code = DragEdgeHitCode(edge);
      // The request may arrive after the button was released; then nothing must start.
      if (code && (GetAsyncKeyState(VK_LBUTTON) & 0x8000)) {
        POINT pt;
        GetCursorPos(&pt);
        // The click that led here may have captured the mouse; the capture must go before the
        // system's loop can take it.
        ReleaseCapture();
        // Poses as a press on the frame: edge 1 is sent as kHitLeft. The call returns after the
        // move or size loop has ended.
        SendMessageW(hwnd, WM_NCLBUTTONDOWN, WPARAM(code), MAKELPARAM(pt.x, pt.y));
      }
      return 0;
    }
    case WM_SETTINGCHANGE:
      if (lp && (lstrcmpW(reinterpret_cast<LPCWSTR>(lp), L"ImmersiveColorSet") == 0 ||
                 lstrcmpA(reinterpret_cast<LPCSTR>(lp), "ImmersiveColorSet") == 0))
        Queue(s, kUIEventThemeChanged);
      break;
    case WM_SETFOCUS:
      Queue(s, kUIEventFocusGained);
      return 0;
    case WM_KILLFOCUS:
      Queue(s, kUIEventFocusLost);
      return 0;
    case WM_MOUSEMOVE: {
      // Tracking is one-shot: the system drops the request once it has sent WM_MOUSELEAVE, so the
      // first move after each entry arms it again. If arming fails the flag stays 0 and the next
      // move retries.
      if (!s->mouseTracked) {
        TRACKMOUSEEVENT tme = {sizeof tme, TME_LEAVE, hwnd, 0};
        if (TrackMouseEvent(&tme)) s->mouseTracked = 1;
      }
      QueueButton(s, kUIEventPointerMove, lp, HeldButtons(wp));
      return 0;
    }
    case WM_MOUSELEAVE:
      s->mouseTracked = 0;
      // The position lies far outside any client area, so a page that looks for the element under
      // the pointer finds none.
      Queue(s, kUIEventPointerLeave, -1000000, -1000000);
      return 0;
    case WM_NCMOUSEMOVE:
      // Moving onto the frame counts as leaving the client area. Clearing the flag queues one
      // leave here however many frame moves follow, and lets the next client move arm tracking
      // again.
      if (s->mouseTracked) {
        s->mouseTracked = 0;
        Queue(s, kUIEventPointerLeave, -1000000, -1000000);
      }
      if (s->customFrame) return 0;
      break;
    case WM_LBUTTONDOWN: QueueButton(s, kUIEventButtonDown, lp, kButtonLeft); return 0;
    case WM_RBUTTONDOWN: QueueButton(s, kUIEventButtonDown, lp, kButtonRight); return 0;
    case WM_MBUTTONDOWN: QueueButton(s, kUIEventButtonDown, lp, kButtonMiddle); return 0;
    case WM_XBUTTONDOWN: QueueButton(s, kUIEventButtonDown, lp, XButton(wp)); return TRUE;
    case WM_LBUTTONUP: QueueButton(s, kUIEventButtonUp, lp, kButtonLeft); return 0;
    case WM_RBUTTONUP: QueueButton(s, kUIEventButtonUp, lp, kButtonRight); return 0;
    case WM_MBUTTONUP: QueueButton(s, kUIEventButtonUp, lp, kButtonMiddle); return 0;
    case WM_XBUTTONUP: QueueButton(s, kUIEventButtonUp, lp, XButton(wp)); return TRUE;
    case WM_LBUTTONDBLCLK: QueueButton(s, kUIEventDoubleClick, lp, kButtonLeft); return 0;
    case WM_XBUTTONDBLCLK: QueueButton(s, kUIEventDoubleClick, lp, XButton(wp)); return TRUE;
    case WM_MOUSEWHEEL: QueueWheel(s, hwnd, wp, lp, false); return 0;
    case WM_MOUSEHWHEEL: QueueWheel(s, hwnd, wp, lp, true); return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // Alt+F4 goes on to the default handling, which turns it into a close request.
      if (!(msg == WM_SYSKEYDOWN && wp == VK_F4)) {
        NUIEvent e = {};
        e.type = kUIEventKeyDown;
        e.key = i32(wp);
        e.modifiers = Modifiers();
        EventRingPush(&s->ring, &e);
      }
      // System keys are queued and also passed on, so the Alt combinations of the system keep
      // working.
      if (msg == WM_KEYDOWN) return 0;
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      NUIEvent e = {};
      e.type = kUIEventKeyUp;
      e.key = i32(wp);
      e.modifiers = Modifiers();
      EventRingPush(&s->ring, &e);
      if (msg == WM_KEYUP) return 0;
      break;
    }
    case WM_CHAR: {
      NUIEvent e = {};
      e.type = kUIEventChar;
      // This is one UTF-16 unit, so a character above U+FFFF arrives as two events: U+1F600 as
      // 0xD83D and then 0xDE00.
      e.character = i32(wp);
      e.modifiers = Modifiers();
      EventRingPush(&s->ring, &e);
      return 0;
    }
    case WM_DROPFILES:
      HandleDropFiles(s, reinterpret_cast<HDROP>(wp));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool RegisterWindowClass() {
  if (g_windowClass) return true;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  // Without CS_DBLCLKS the window would get no double-click messages, only a second press.
  wc.style = CS_OWNDC | CS_DBLCLKS;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON), 0));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.lpszClassName = kClassName;
  g_windowClass = RegisterClassExW(&wc);
  if (!g_windowClass && GetLastError() == ERROR_CLASS_ALREADY_EXISTS) g_windowClass = 1;
  return g_windowClass != 0;
}

// Tries the current attribute number and then the older one. Success is remembered, so a repeated
// call does nothing until Destroy resets the flag for a new window.
void ApplyDarkTitle(NUIWindowState* s) {
  if (!ThemeIsDark(CurrentTheme()) || s->darkTitle == 1) return;
  BOOL on = TRUE;
  if (SUCCEEDED(DwmSetAttribute(s->hwnd, kDwmImmersiveDarkMode, &on, sizeof on)) ||
      SUCCEEDED(DwmSetAttribute(s->hwnd, kDwmImmersiveDarkModeOld, &on, sizeof on)))
    s->darkTitle = 1;
}

// Windows keeps red in the lowest byte, so 0x336699 becomes 0x00996633.
COLORREF ToColorRef(i32 rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

}  // namespace

void EnableDpiAwareness() {
  // The exchange returns the old value, so only the first caller continues, even when two threads
  // arrive together. Create calls this before it makes a window because awareness has to be set by
  // then.
  if (AtomicExchange(&g_dpiAwarenessDone, 1)) return;
  typedef BOOL(WINAPI * SetContextFn)(HANDLE);
  if (auto setContext = ProcAs<SetContextFn>(User32Proc("SetProcessDpiAwarenessContext"))) {
    setContext(reinterpret_cast<HANDLE>(LONG_PTR(-4)));  // per-monitor aware v2
    return;
  }
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    typedef HRESULT(WINAPI * SetAwarenessFn)(int);
    auto setAwareness = ProcAs<SetAwarenessFn>(GetProcAddress(shcore, "SetProcessDpiAwareness"));
    if (setAwareness) setAwareness(2);  // per-monitor aware
    // After this the function pointer is only tested, not called, so releasing the library first
    // does no harm.
    FreeLibrary(shcore);
    if (setAwareness) return;
  }
  typedef BOOL(WINAPI * SetAwareFn)();
  if (auto setAware = ProcAs<SetAwareFn>(User32Proc("SetProcessDPIAware"))) setAware();
}

float GetDpiScale() {
  HDC dc = GetDC(nullptr);
  if (!dc) return 1.0f;
  int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  // 120 pixels per inch give 1.25.
  return dpi > 0 ? float(dpi) / 96.0f : 1.0f;
}

float GetSystemDpiScale() { return GetDpiScale(); }

NUIWindow::NUIWindow() : backgroundColor(0), hasBackground(0) {
  // Zeroed memory serves as the starting value of the fields not set below. If the allocation
  // fails, the object stays usable but inert, because the methods test state first.
  state = static_cast<NUIWindowState*>(MemCalloc(1, sizeof(NUIWindowState)));
  if (!state) return;
  EventRingInit(&state->ring);
  state->pendingEdge = -1;
  state->darkTitle = -1;
}

NUIWindow::~NUIWindow() {
  if (!state) return;
  // The window must go before the block is freed: WM_DESTROY still finds the state through the
  // user data.
  if (state->alive && state->hwnd) DestroyWindow(state->hwnd);
  if (state->background) DeleteObject(state->background);
  EventRingRelease(&state->ring);
  StringRelease(&state->lastError);
  MemFree(state);
  state = nullptr;
}

bool NUIWindow::Create(const char* title, i32 width, i32 height, i32 flags) {
  if (!state) return false;
  NUIWindowState* s = state;
  if (s->alive) {
    StringAssignCStr(&s->lastError, "already created");
    return false;
  }
  EnableDpiAwareness();
  bool popup = (flags & kWindowPopup) != 0;
  // Must be set before CreateWindowExW, because WindowProc already reads it for messages sent
  // during creation.
  s->customFrame = (flags & kWindowCustomFrame) || popup ? 1 : 0;
  s->resizable = (flags & kWindowResizable) ? 1 : 0;
  if (!RegisterWindowClass()) {
    StringFormat(&s->lastError, "RegisterClassEx failed (%lu)", GetLastError());
    return false;
  }
  DWORD style, exStyle = 0;
  if (popup) {
    style = WS_POPUP;
    // Keeps a popup from taking the activation when clicked, off the taskbar and above normal
    // windows.
    exStyle = WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
  } else {
    style = s->resizable ? WS_OVERLAPPEDWINDOW : (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    if (flags & kWindowTopmost) exStyle |= WS_EX_TOPMOST;
  }
  int outerWidth = width, outerHeight = height;
  // width and height mean the client area. A custom frame has no border to add; otherwise the
  // rectangle grows outwards, so borders of 8 turn a width of 800 into 808 - (-8) = 816.
  if (!s->customFrame) {
    RECT r = {0, 0, width, height};
    AdjustWindowRect(&r, style, FALSE);
    outerWidth = r.right - r.left;
    outerHeight = r.bottom - r.top;
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HWND hwnd = CreateWindowExW(exStyle, kClassName, L"", style, CW_USEDEFAULT, CW_USEDEFAULT, outerWidth, outerHeight,
                              nullptr, nullptr, instance, s);
  if (!hwnd) {
    StringFormat(&s->lastError, "CreateWindowEx failed (%lu)", GetLastError());
    return false;
  }
  // Stored before SetTitle and ApplyDarkTitle, which take the handle from the state.
  s->hwnd = hwnd;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
  if (!popup) {
    HICON big = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    HICON small = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    if (big) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (small) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  }
  SetTitle(title);
  s->alive = 1;
  s->clientWidth = width;
  s->clientHeight = height;
  if (s->customFrame) {
    if (!popup) {
      HMODULE dwm = DwmModule();
      UINT policy = kDwmNcRenderingEnabled;
      DwmSetAttribute(hwnd, kDwmNcRenderingPolicy, &policy, sizeof policy);
      auto extend = dwm ? ProcAs<DwmExtendFrameFn>(GetProcAddress(dwm, "DwmExtendFrameIntoClientArea"))
                        : nullptr;
      // One pixel of frame at the bottom is enough for the desktop compositor to keep drawing the
      // window's shadow.
      NMargins margins = {0, 0, 0, 1};
      if (extend) extend(hwnd, &margins);
    }
    // Makes the system ask for the frame again through WM_NCCALCSIZE, while position, size and
    // stacking stay as they are.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  }
  DragAcceptFiles(hwnd, TRUE);
  if (auto filter = ProcAs<ChangeMessageFilterExFn>(User32Proc("ChangeWindowMessageFilterEx"))) {
    // An elevated window does not otherwise receive these messages from processes of lower
    // integrity, such as a file drop from the desktop.
    filter(hwnd, WM_DROPFILES, 1 /* MSGFLT_ALLOW */, nullptr);
    filter(hwnd, kCopyGlobalData, 1, nullptr);
  }
  if (!popup) ApplyDarkTitle(s);
  // Without the registration the system sends gestures instead of WM_TOUCH.
  if (auto touch = ProcAs<RegisterTouchWindowFn>(User32Proc("RegisterTouchWindow"))) touch(hwnd, 0);
  return true;
}

void NUIWindow::Show() {
  if (!state || !state->hwnd) return;
  ShowWindow(state->hwnd, SW_SHOW);
  state->visible = 1;
}

void NUIWindow::Hide() {
  if (!state || !state->hwnd) return;
  ShowWindow(state->hwnd, SW_HIDE);
  state->visible = 0;
}

void NUIWindow::SetTitle(const char* title) {
  if (!state || !state->hwnd) return;
  wchar_t text[513];
  ToTitle(title, text, 513);
  SetWindowTextW(state->hwnd, text);
}

void NUIWindow::SetBackgroundColor(i32 rgb) {
  backgroundColor = rgb;
  hasBackground = 1;
  if (!state) return;
  // The state owns the brush, which WM_ERASEBKGND uses, so the old one is deleted when replaced.
  // The colour may be set before Create and then serves from the first erase.
  HBRUSH brush = CreateSolidBrush(ToColorRef(rgb));
  if (state->background) DeleteObject(state->background);
  state->background = brush;
  if (state->hwnd) InvalidateRect(state->hwnd, nullptr, TRUE);
}

void NUIWindow::SetMinSize(i32 width, i32 height) {
  if (!state) return;
  // Negative values become 0, meaning no limit. A window already smaller is not resized here; the
  // limit counts when the system next asks for it.
  state->minWidth = width > 0 ? width : 0;
  state->minHeight = height > 0 ? height : 0;
}

void NUIWindow::SetResizeCallback(NUIResizeCallback callback, void* user) {
  if (!state) return;
  state->resizeCallback = callback;
  state->resizeUser = user;
}

bool NUIWindow::BeginDrag(i32 edge) {
  if (!state || !state->hwnd) return false;
  // The edge is stored before the message is posted, so the handler cannot run without it, and a
  // failed post takes it back. True means that the request was posted, not that a drag began.
  AtomicExchange(&state->pendingEdge, edge);
  if (!PostMessageW(state->hwnd, kWindowDragRequestMessage, 0, 0)) {
    AtomicExchange(&state->pendingEdge, -1);
    return false;
  }
  return true;
}

bool NUIWindow::PollEvents(NUIEvent* out) {
  if (!state) return false;
  if (state->hwnd) {
    MSG msg;
    // The null window handle takes messages for all windows of this thread, so polling one window
    // also serves the others. TranslateMessage is what produces the WM_CHAR messages.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // At most one event comes out per call, so the caller repeats until false. Events still in the
  // ring can be read after Destroy as well.
  return PopEvent(out);
}

bool NUIWindow::PopEvent(NUIEvent* out) {
  if (!state || !out) return false;
  return EventRingPop(&state->ring, out);
}

void NUIWindow::PushEvent(const NUIEvent* event) {
  if (!state || !event) return;
  EventRingPush(&state->ring, event);
}

void NUIWindow::GetClientSize(i32* width, i32* height) const {
  if (width) *width = state ? state->clientWidth : 0;
  if (height) *height = state ? state->clientHeight : 0;
}

bool NUIWindow::IsOpen() const { return state && state->alive; }

void* NUIWindow::GetHwnd() const { return state ? state->hwnd : nullptr; }

void NUIWindow::Destroy() {
  if (!state) return;
  if (state->hwnd) {
    // Cut the procedure off the state first: messages sent during destruction find no state.
    SetWindowLongPtrW(state->hwnd, GWLP_USERDATA, 0);
    DestroyWindow(state->hwnd);
  }
  state->hwnd = nullptr;
  // WM_DESTROY no longer reaches the state, so alive is cleared by hand here; with it at 0, Create
  // can be called again.
  state->alive = state->visible = state->customFrame = state->resizable = state->mouseTracked = 0;
  state->resizeCallback = nullptr;
  state->resizeUser = nullptr;
  state->darkTitle = -1;
}

NString NUIWindow::LastError() const {
  if (!state) return StringNull();
  // A later success does not clear the text, so it tells something about Create only after Create
  // has returned false.
  return StringCopy(&state->lastError);
}
