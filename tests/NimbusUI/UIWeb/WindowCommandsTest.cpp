// The win.* handlers over a stand-in window: what each asks of the window and what the page gets back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NimbusUI/UIWeb/NBridgeReplies.h"
#include "NimbusUI/UIWeb/NWindowCommands.h"

namespace {

// Logs each request in call order and reports success, so a test can compare the whole list with
// what it expects. HasNativeChrome is a plain query and stays out of the log, which is why the
// chrome row below expects no calls.
struct StandInWindow : NWindowOps {
  std::vector<std::string> calls;
  bool chrome = false;
  bool BeginDrag(i32 edge) override {
    // The edge number becomes part of the entry, so a page's "br" that turns into edge 8 shows up
    // as drag8.
    calls.push_back("drag" + std::to_string(edge));
    return true;
  }
  bool Minimize() override { return Note("min"); }
  bool ToggleMaximize() override { return Note("max"); }
  bool Close() override { return Note("close"); }
  bool Ready() override { return Note("ready"); }
  bool HasNativeChrome() override { return chrome; }
  bool Note(const char* what) {
    calls.push_back(what);
    return true;
  }
};

// The target is the pointer handed to BridgeReplyNew, here the local string in Call.
void Keep(void* target, const char* script) { static_cast<std::string*>(target)->assign(script); }

// Runs a handler with a fresh request and returns the delivery script the page gets.
std::string Call(NBridgeHandler handler, const char* args, void* user) {
  std::string script;
  NBridgeReply reply;
  reply.record = BridgeReplyNew(&script, Keep, 1);
  handler(args, &reply, user);
  reply.Release();
  return script;
}

TEST(WindowCommandsTest, HandlersDriveTheWindowAndAnswer) {
  StandInWindow w;
  struct Case {
    NBridgeHandler handler;
    const char* args;
    const char* call;  // null: the window is not asked
    const char* answer;
  };
  // Answers are looked up as substrings of the script. The chrome answer carries backslashes
  // before its quotes because the JSON sits inside a quoted string there.
  const Case kCases[] = {
      {HandleWinDrag, "{}", "drag0", "true"},
      {HandleWinMin, "{}", "min", "true"},
      {HandleWinMax, "{}", "max", "true"},
      {HandleWinClose, "{}", "close", "true"},
      {HandleWinReady, "{}", "ready", "true"},
      {HandleWinResize, "{\"edge\":\"br\"}", "drag8", "true"},
      {HandleWinResize, "{\"edge\":\"x\"}", nullptr, "EBADEDGE"},
      {HandleWinChrome, "{}", nullptr, "{\\\"native\\\":false}"},
  };
  for (const Case& c : kCases) {
    w.calls.clear();
    std::string script = Call(c.handler, c.args, &w);
    EXPECT_NE(std::string::npos, script.find(c.answer)) << script;
    if (c.call) {
      EXPECT_EQ(std::vector<std::string>{c.call}, w.calls);
    } else {
      EXPECT_TRUE(w.calls.empty());
    }
  }
  w.chrome = true;
  EXPECT_NE(std::string::npos, Call(HandleWinChrome, "{}", &w).find("{\\\"native\\\":true}"));
}

TEST(WindowCommandsTest, WithoutAnyWindowTheyStillAnswer) {
  SetDefaultWindowOps(nullptr);
  EXPECT_NE(std::string::npos, Call(HandleWinClose, "{}", nullptr).find("true"));
  StandInWindow w;
  SetDefaultWindowOps(&w);
  // With a null user pointer the handler falls back to the default window, so w must see this
  // call.
  Call(HandleWinMin, "{}", nullptr);
  // w is a local, so the default must be cleared before it goes out of scope.
  SetDefaultWindowOps(nullptr);
  EXPECT_EQ(std::vector<std::string>{"min"}, w.calls);
}

}  // namespace
