// The hand-written engine interfaces must put every method in its published slot: the host and the
// stand-in engine share the declarations, so a shifted slot would pass every end-to-end test and still
// call the wrong method of a real engine.
#include <gtest/gtest.h>

#include <string.h>

#include "NimbusUI/UIWeb/NWebView2Abi.h"

namespace {

// Under the Itanium C++ ABI a pointer to a virtual member function holds 1 + the vtable byte offset.
template <class F>
long Slot(F member) {
  struct Rep {
    ptrdiff_t ptr;
    ptrdiff_t adj;
  } rep;
  static_assert(sizeof(F) == sizeof(Rep), "unexpected member pointer layout");
  memcpy(&rep, &member, sizeof rep);
  return long((rep.ptr - 1) / ptrdiff_t(sizeof(void*)));
}

TEST(WebView2AbiTest, MethodsSitInTheirPublishedSlots) {
  EXPECT_EQ(3, Slot(&ICoreWebView2Environment::CreateCoreWebView2Controller));
  EXPECT_EQ(7, Slot(&ICoreWebView2Environment::remove_NewBrowserVersionAvailable));
  EXPECT_EQ(4, Slot(&ICoreWebView2Controller::put_IsVisible));
  EXPECT_EQ(6, Slot(&ICoreWebView2Controller::put_Bounds));
  EXPECT_EQ(12, Slot(&ICoreWebView2Controller::MoveFocus));
  EXPECT_EQ(24, Slot(&ICoreWebView2Controller::Close));
  EXPECT_EQ(25, Slot(&ICoreWebView2Controller::get_CoreWebView2));
  EXPECT_EQ(3, Slot(&ICoreWebView2::get_Settings));
  EXPECT_EQ(5, Slot(&ICoreWebView2::Navigate));
  EXPECT_EQ(6, Slot(&ICoreWebView2::NavigateToString));
  EXPECT_EQ(7, Slot(&ICoreWebView2::add_NavigationStarting));
  EXPECT_EQ(27, Slot(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated));
  EXPECT_EQ(29, Slot(&ICoreWebView2::ExecuteScript));
  EXPECT_EQ(30, Slot(&ICoreWebView2::CapturePreview));
  EXPECT_EQ(34, Slot(&ICoreWebView2::add_WebMessageReceived));
  EXPECT_EQ(48, Slot(&ICoreWebView2::get_DocumentTitle));
  EXPECT_EQ(60, Slot(&ICoreWebView2::remove_WindowCloseRequested));
  EXPECT_EQ(6, Slot(&ICoreWebView2Settings::put_IsWebMessageEnabled));
  EXPECT_EQ(12, Slot(&ICoreWebView2Settings::put_AreDevToolsEnabled));
  EXPECT_EQ(14, Slot(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled));
  EXPECT_EQ(20, Slot(&ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled));
  EXPECT_EQ(5, Slot(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString));
  EXPECT_EQ(3, Slot(&ICoreWebView2NavigationStartingEventArgs::get_Uri));
  EXPECT_EQ(8, Slot(&ICoreWebView2NavigationStartingEventArgs::put_Cancel));
  EXPECT_EQ(9, Slot(&ICoreWebView2NavigationStartingEventArgs::get_NavigationId));
  EXPECT_EQ(3, Slot(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke));
  EXPECT_EQ(3, Slot(&ICoreWebView2CapturePreviewCompletedHandler::Invoke));
  EXPECT_EQ(8u, sizeof(EventRegistrationToken));
}

}  // namespace
