// The bridge's method table and dispatch without a web view: a request reaches the handler registered
// under its exact name, registering a name again replaces its handler, a full table refuses new names, an
// unknown name is answered "ENOMETHOD", and an untrusted page or a message that is not a request gets
// nothing. Replies from a handler on other threads run under the thread sanitizer.
// test-option: tsan
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NClasses/NLog.h"
#include "NimbusUI/UIWeb/NBridgeMethods.h"
#include "NimbusUI/UIWeb/NBridgeText.h"

namespace {

struct Page {
  std::mutex mutex;
  std::vector<std::string> scripts;
  std::vector<std::string> calls;  // "<handler>:<args>"
};

void Deliver(void* target, const char* script) {
  Page* page = static_cast<Page*>(target);
  std::lock_guard<std::mutex> lock(page->mutex);
  page->scripts.push_back(script);
}

std::string Script(const char* message) {
  NString s = BridgeDeliveryScript(message);
  std::string out = StringData(&s);
  StringRelease(&s);
  return out;
}

void Answer(const char* args, NBridgeReply* reply, void* user) {
  Page* page = static_cast<Page*>(user);
  page->calls.push_back(std::string("answer:") + args);
  reply->Result("42");
  reply->Release();
}

void Other(const char* args, NBridgeReply* reply, void* user) {
  static_cast<Page*>(user)->calls.push_back(std::string("other:") + args);
  reply->Release();  // unanswered: the record answers "EDROPPED"
}

// Answers from another thread after the handler returned.
void Later(const char*, NBridgeReply* reply, void*) {
  NBridgeReply copy(*reply);
  reply->Release();
  std::thread([copy]() mutable { copy.Result("\"later\""); }).join();
}

struct BridgeMethodsTest : ::testing::Test {
  NBridgeMethodTable table{};
  Page page;
  void TearDown() override { BridgeMethodsRelease(&table); }
  void Send(const std::string& text, bool trusted = true) {
    BridgeMethodsDispatch(&table, trusted, text.c_str(), &page, Deliver);
  }
};

TEST_F(BridgeMethodsTest, RequestsReachTheirHandlerOrAreAnsweredNoMethod) {
  ASSERT_TRUE(BridgeMethodsRegister(&table, "calc.answer", Answer, &page));
  ASSERT_TRUE(BridgeMethodsRegister(&table, "calc.later", Later, &page));
  Send(R"({"t":"req","id":1,"m":"calc.answer","a":{"q":"x"}})");
  Send(R"({"t":"req","id":2,"m":"calc.missing"})");
  Send(R"({"t":"req","id":3,"m":"calc.answer\u0000tail"})");  // no match on a prefix before a NUL
  Send(R"({"t":"req","id":4,"m":"calc.later"})");
  EXPECT_EQ((std::vector<std::string>{R"(answer:{"q":"x"})"}), page.calls);
  EXPECT_EQ((std::vector<std::string>{
                Script(R"({"t":"res","id":1,"r":42})"),
                Script(R"({"t":"err","id":2,"c":"ENOMETHOD","e":"no such method"})"),
                Script(R"({"t":"err","id":3,"c":"ENOMETHOD","e":"no such method"})"),
                Script(R"({"t":"res","id":4,"r":"later"})"),
            }),
            page.scripts);
}

TEST_F(BridgeMethodsTest, UntrustedPagesAndOtherMessagesGetNothing) {
  ASSERT_TRUE(BridgeMethodsRegister(&table, "calc.answer", Answer, &page));
  Send(R"({"t":"req","id":1,"m":"calc.answer"})", false);
  for (const char* text : {"", "not json", R"({"t":"res","id":1})", R"({"t":"req","m":"calc.answer"})"})
    Send(text);
  BridgeMethodsDispatch(&table, true, nullptr, &page, Deliver);
  EXPECT_TRUE(page.calls.empty());
  EXPECT_TRUE(page.scripts.empty());
}

std::vector<std::string> g_crumbs;  // "<category>|<text>|<extra or (null)>"

void RecordCrumb(const char* category, const char* text, const char* extra) {
  g_crumbs.push_back(std::string(category) + "|" + text + "|" + (extra ? extra : "(null)"));
}

// A bridge call leaves one breadcrumb with the method's name and no extra text; an unknown name none.
TEST_F(BridgeMethodsTest, ADispatchedCallLeavesOneBreadcrumbWithoutExtraText) {
  ASSERT_TRUE(BridgeMethodsRegister(&table, "calc.answer", Answer, &page));
  g_crumbs.clear();
  SetBreadcrumbHook(RecordCrumb);
  Send(R"({"t":"req","id":1,"m":"calc.answer"})");
  Send(R"({"t":"req","id":2,"m":"calc.missing"})");
  SetBreadcrumbHook(nullptr);
  EXPECT_EQ((std::vector<std::string>{"bridge|calc.answer|(null)"}), g_crumbs);
}

TEST_F(BridgeMethodsTest, ReRegistrationReplacesAndAFullTableRefusesNewNames) {
  ASSERT_TRUE(BridgeMethodsRegister(&table, "m", Answer, &page));
  ASSERT_TRUE(BridgeMethodsRegister(&table, "m", Other, &page));
  EXPECT_FALSE(BridgeMethodsRegister(&table, nullptr, Other, &page));
  EXPECT_FALSE(BridgeMethodsRegister(&table, "x", nullptr, &page));
  for (int i = 1; i < kBridgeMaxMethods; ++i)
    ASSERT_TRUE(BridgeMethodsRegister(&table, ("n" + std::to_string(i)).c_str(), Answer, &page));
  EXPECT_FALSE(BridgeMethodsRegister(&table, "full", Answer, &page));  // the 257th name
  EXPECT_TRUE(BridgeMethodsRegister(&table, "n1", Other, &page));      // a known name still replaces
  EXPECT_EQ(kBridgeMaxMethods, table.count);
  Send(R"({"t":"req","id":1,"m":"m","a":{"k":1}})");
  Send(R"({"t":"req","id":2,"m":"n1"})");
  Send(R"({"t":"req","id":3,"m":"full"})");
  EXPECT_EQ((std::vector<std::string>{R"(other:{"k":1})", "other:{}"}), page.calls);
  ASSERT_EQ(3u, page.scripts.size());
  EXPECT_NE(std::string::npos, page.scripts[0].find("EDROPPED"));
  EXPECT_NE(std::string::npos, page.scripts[2].find("ENOMETHOD"));
}

}  // namespace
