// The host window under a real window manager (Wine with a virtual display).
// test-option: timeout:120
// test-option: serial
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "NimbusUI/NUIWindow.h"

namespace {

// Empties the queue into a vector. The one event e is reused for every poll, so each stored event
// gets its own copy of the text, and the caller must hand the vector to ReleaseAll.
std::vector<NUIEvent> Drain(NUIWindow* w) {
  std::vector<NUIEvent> events;
  NUIEvent e = {};
  while (w->PollEvents(&e)) {
    NUIEvent copy = e;
    copy.text = StringCopy(&e.text);
    events.push_back(copy);
  }
  // Frees the text left in e by the last successful poll.
  StringRelease(&e.text);
  return events;
}

// Frees the texts but leaves the entries in the vector, so their text must not be read afterwards.
void ReleaseAll(std::vector<NUIEvent>* events) {
  for (NUIEvent& e : *events) StringRelease(&e.text);
}

// Gives each test its own custom-frame window. Creation queues events of its own; SetUp drains
// them so that a test sees what it causes itself.
struct WindowFixture : testing::Test {
  NUIWindow window;
  HWND hwnd = nullptr;
  void SetUp() override {
    ASSERT_TRUE(window.Create("Nimbus 测试", 640, 480, kWindowResizable | kWindowCustomFrame));
    hwnd = static_cast<HWND>(window.GetHwnd());
    ASSERT_NE(nullptr, hwnd);
    std::vector<NUIEvent> startup = Drain(&window);
    ReleaseAll(&startup);
  }
};

TEST_F(WindowFixture, CreateTwiceFailsAndTitleIsUtf8) {
  EXPECT_FALSE(window.Create("again", 100, 100, 0));
  NString error = window.LastError();
  EXPECT_STREQ("already created", StringData(&error));
  StringRelease(&error);
  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  // The UTF-8 title must arrive as UTF-16: the two Chinese characters are U+6D4B and U+8BD5.
  EXPECT_EQ(std::wstring(L"Nimbus \u6D4B\u8BD5"), title);
}

TEST_F(WindowFixture, CustomFrameHitTestsInClientCoordinates) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  POINT origin = {0, 0};
  ClientToScreen(hwnd, &origin);
  // The whole window is client area.
  RECT wr;
  GetWindowRect(hwnd, &wr);
  EXPECT_EQ(wr.right - wr.left, rc.right);
  // WM_NCHITTEST carries screen coordinates, so the client point is shifted by the client origin
  // first.
  auto hit = [&](int x, int y) {
    return SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(origin.x + x, origin.y + y));
  };
  EXPECT_EQ(HTTOPLEFT, hit(2, 2));
  // The right and bottom of a RECT are exclusive, hence the minus one to reach the last pixel.
  EXPECT_EQ(HTBOTTOMRIGHT, hit(rc.right - 1, rc.bottom - 1));
  EXPECT_EQ(HTLEFT, hit(1, rc.bottom / 2));
  EXPECT_EQ(HTTOP, hit(rc.right / 2, 0));
  EXPECT_EQ(HTCLIENT, hit(rc.right / 2, rc.bottom / 2));
}

TEST_F(WindowFixture, CloseRequestIsAnEventAndKeepsTheWindow) {
  // SendMessageW to a window of the same thread runs its procedure before returning, so the event
  // is already queued when Drain polls.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  std::vector<NUIEvent> events = Drain(&window);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(kUIEventClose, events.back().type);
  EXPECT_TRUE(window.IsOpen());
  EXPECT_TRUE(IsWindow(hwnd));
  ReleaseAll(&events);
  // Alt+F4 reaches the window as a close request; other system keys are key events.
  SendMessageW(hwnd, WM_SYSKEYDOWN, 'X', LPARAM(1) << 29);
  // Bit 29 of lParam says that Alt is held down.
  SendMessageW(hwnd, WM_SYSKEYDOWN, VK_F4, LPARAM(1) << 29);
  events = Drain(&window);
  // Flags are collected over the whole queue, since unrelated events may lie between the expected
  // ones.
  bool keyX = false, keyF4 = false, close = false;
  for (const NUIEvent& e : events) {
    keyX |= e.type == kUIEventKeyDown && e.key == 'X';
    keyF4 |= e.type == kUIEventKeyDown && e.key == VK_F4;
    close |= e.type == kUIEventClose;
  }
  EXPECT_TRUE(keyX);
  EXPECT_FALSE(keyF4);
  EXPECT_TRUE(close);
  ReleaseAll(&events);
  // Only this call ends the window; the close requests above merely reported the user's wish.
  window.Destroy();
  EXPECT_FALSE(window.IsOpen());
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowFixture, ThreeDroppedFilesQueueThreeEvents) {
  // A DROPFILES block as the shell builds it: header, then NUL-terminated wide paths and a final NUL.
  const wchar_t kPaths[] = L"C:\\a.txt\0C:\\dir\\\u00e9t\u00e9.html\0C:\\c d\0";
  // sizeof counts the embedded NULs and the literal's own terminator, which supplies the final NUL
  // that ends the list.
  SIZE_T size = sizeof(DROPFILES) + sizeof kPaths;
  HGLOBAL block = GlobalAlloc(GHND, size);
  ASSERT_NE(nullptr, block);
  auto* df = static_cast<DROPFILES*>(GlobalLock(block));
  // pFiles is the byte offset from the start of the block to the first path.
  df->pFiles = sizeof(DROPFILES);
  df->pt = POINT{12, 34};
  df->fWide = TRUE;
  memcpy(reinterpret_cast<char*>(df) + sizeof(DROPFILES), kPaths, sizeof kPaths);
  GlobalUnlock(block);
  SendMessageW(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0);  // DragFinish frees the block
  std::vector<NUIEvent> events = Drain(&window);
  // These are shallow copies that share their texts with events, so only events is released at the
  // end.
  std::vector<NUIEvent> drops;
  for (const NUIEvent& e : events)
    if (e.type == kUIEventFileDrop) drops.push_back(e);
  ASSERT_EQ(3u, drops.size());
  const char* kWant[3] = {"C:\\a.txt", "C:\\dir\\\xC3\xA9t\xC3\xA9.html", "C:\\c d"};
  for (int i = 0; i < 3; ++i) {
    // Each drop event carries the number of files in width and its own index in key, so a reader
    // can tell when the set is complete.
    EXPECT_EQ(3, drops[i].width);
    EXPECT_EQ(i, drops[i].key);
    EXPECT_EQ(12, drops[i].x);
    EXPECT_EQ(34, drops[i].y);
    EXPECT_STREQ(kWant[i], StringData(&drops[i].text));
  }
  ReleaseAll(&events);
}

// A page's drag request can arrive after the button is up again. It still counts as handled, but
// must not start a move or resize, which would leave the window following a mouse that nobody
// holds.
TEST_F(WindowFixture, DragRequestAfterButtonReleaseDoesNothing) {
  RECT before;
  GetWindowRect(hwnd, &before);
  // The high bit means the button is down now; the mask drops the low bit, which has another
  // meaning.
  ASSERT_EQ(0, GetAsyncKeyState(VK_LBUTTON) & 0x8000);
  EXPECT_TRUE(window.BeginDrag(0));
  EXPECT_TRUE(window.BeginDrag(8));
  std::vector<NUIEvent> events = Drain(&window);
  ReleaseAll(&events);
  RECT after;
  GetWindowRect(hwnd, &after);
  EXPECT_EQ(before.left, after.left);
  EXPECT_EQ(before.right, after.right);
  EXPECT_EQ(before.bottom, after.bottom);
  // No capture means that no move or resize loop is left holding the mouse.
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WindowFixture, MaximisedClientAreaStaysOnTheMonitor) {
  ShowWindow(hwnd, SW_MAXIMIZE);
  std::vector<NUIEvent> events = Drain(&window);
  ReleaseAll(&events);
  ASSERT_TRUE(IsZoomed(hwnd));
  MONITORINFO mi = {};
  // GetMonitorInfoW fails unless cbSize is set first.
  mi.cbSize = sizeof mi;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi));
  RECT rc;
  GetClientRect(hwnd, &rc);
  POINT tl = {0, 0}, br = {rc.right, rc.bottom};
  ClientToScreen(hwnd, &tl);
  ClientToScreen(hwnd, &br);
  EXPECT_GE(tl.x, mi.rcWork.left);
  EXPECT_GE(tl.y, mi.rcWork.top);
  EXPECT_LE(br.x, mi.rcWork.right);
  EXPECT_LE(br.y, mi.rcWork.bottom);
  // The resize event reports the client size, and a maximised window has no resize zone.
  i32 w = 0, h = 0;
  window.GetClientSize(&w, &h);
  EXPECT_EQ(rc.right, w);
  // On a normal window this point would be in the top-left corner zone.
  EXPECT_EQ(HTCLIENT, SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(tl.x + 1, tl.y + 1)));
}

TEST_F(WindowFixture, ActivationLeavesTheFrameToThePage) {
  // A static needs no capture in the lambda. It outlives the test, so it is set back to zero in
  // case the test is repeated.
  static int resized;
  resized = 0;
  window.SetResizeCallback([](void*) { ++resized; }, nullptr);
  // A normal window answers without the default handling, which would paint the system's caption:
  // deactivation may proceed (true), and the answer to an activation is the logical not of it.
  EXPECT_EQ(TRUE, SendMessageW(hwnd, WM_NCACTIVATE, FALSE, 0));
  EXPECT_EQ(FALSE, SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0));
  EXPECT_EQ(2, resized);
  std::vector<NUIEvent> events = Drain(&window);
  int repaints = 0;
  for (const NUIEvent& e : events) repaints += e.type == kUIEventRepaint;
  // At least two, as the system may cause further repaints.
  EXPECT_GE(repaints, 2);
  ReleaseAll(&events);
  // A minimised window gets the default handling, told not to repaint.
  ShowWindow(hwnd, SW_MINIMIZE);
  events = Drain(&window);
  ReleaseAll(&events);
  ASSERT_TRUE(IsIconic(hwnd));
  // TRUE here, where the normal window answered FALSE to the same message, shows that the default
  // handling replied.
  EXPECT_EQ(TRUE, SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0));
}

TEST_F(WindowFixture, MinimumSizeAndMouseEvents) {
  // A negative minimum is clamped to 0, as the height below shows.
  window.SetMinSize(300, -5);
  MINMAXINFO info = {};
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(300, info.ptMinTrackSize.x);
  EXPECT_EQ(0, info.ptMinTrackSize.y);
  SendMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON | MK_RBUTTON, MAKELPARAM(10, 20));
  // The X button's number travels in the high word of wParam.
  SendMessageW(hwnd, WM_XBUTTONDOWN, MAKEWPARAM(0, XBUTTON2), MAKELPARAM(5, 6));
  SendMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
  std::vector<NUIEvent> events = Drain(&window);
  std::vector<NUIEvent> mine;
  for (const NUIEvent& e : events)
    if (e.type == kUIEventPointerMove || e.type == kUIEventButtonDown || e.type == kUIEventPointerLeave) mine.push_back(e);
  ASSERT_EQ(3u, mine.size());
  EXPECT_EQ(kButtonLeft | kButtonRight, mine[0].key);
  EXPECT_EQ(20, mine[0].y);
  EXPECT_EQ(kButtonX2, mine[1].key);
  // Leaving reports a position far outside the client area, so it cannot be taken for a point on
  // the page.
  EXPECT_EQ(-1000000, mine[2].x);
  ReleaseAll(&events);
}

}  // namespace
