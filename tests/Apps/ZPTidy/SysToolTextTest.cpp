// The portable halves of the memory view, the one-click tools and the report export: selection and
// reply of the process list, the pid argument, tool ids and replies, the HTML document byte for byte.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "AppStrings.h"
#include "MemoryOptimize.h"
#include "NClasses/NDictionary.h"
#include "ReportExport.h"
#include "SysTool.h"

namespace {

// Takes over the string it is given: the characters are copied up to the first zero byte and the
// NString is released, so a reply passed in here must not be released or read again by the caller.
std::string Text(NString s) {
  std::string out = StringData(&s);
  StringRelease(&s);
  return out;
}

// The replies' texts as written, whatever the machine's language.
struct ChineseInEffect {
  // The language is one setting for the whole program, so the guard must live as long as replies
  // are built. Its destructor sets the automatic choice and does not bring back whatever was set
  // before.
  ChineseInEffect() { SetLanguage(kLangChinese); }
  ~ChineseInEffect() { SetLanguage(kLangAuto); }
};

// Every field not set here stays zero, so privateBytes and isSystem need setting by a test that
// looks at them. The name follows from the pid: 103 gives "p103.exe".
MemProcess Process(u32 pid, u64 workingSet) {
  MemProcess p = {};
  p.pid = pid;
  snprintf(p.name, sizeof p.name, "p%u.exe", pid);
  p.workingSet = workingSet;
  return p;
}

TEST(SysToolTextTest, TheListShowsThe25LargestLargestFirstEarlierFirstAmongEquals) {
  std::vector<MemProcess> records;
  // Forty records with sizes of 0 to 9 MB, each size four times and pids rising within a size. The
  // 9 MB ones are i = 9, 19, 29 and 39, hence pids 109 to 139, which makes the order among equals
  // visible.
  for (u32 i = 0; i < 40; ++i) records.push_back(Process(100 + i, (i % 10) << 20));
  // The selection works in place: the chosen records end up at the front of the same array, and
  // the return value tells how many of them count.
  i32 shown = SelectLargest(records.data(), i32(records.size()), kMemProcessShown);
  ASSERT_EQ(25, shown);
  // Working sets 9,9,9,9 (pids 109,119,129,139), then 8 x4, ... 4 x4, then 3 (pid 103) first of its kind.
  const u32 want[] = {109, 119, 129, 139, 108, 118, 128, 138, 107, 117, 127, 137, 106,
                      116, 126, 136, 105, 115, 125, 135, 104, 114, 124, 134, 103};
  // Sizes 9 down to 4 fill 6 x 4 = 24 places, so the limit of 25 cuts into the 3 MB group and only
  // its earliest record may get in.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(want[i], records[size_t(i)].pid) << i;
  // With fewer records than the limit the count is that of the records, 2 and not 25.
  EXPECT_EQ(2, SelectLargest(records.data(), 2, kMemProcessShown));
}

TEST(SysToolTextTest, ThePidArgumentAndTheNamesLists) {
  struct Case {
    const char* args;
    i64 pid;
  };
  static const Case kCases[] = {
      {"{}", 0},
      {"{\"pid\":1234}", 1234},
      {"{\"pid\": \t 77,\"x\":1}", 77},
      {"{\"pid\":\"55\"}", 0},
      {"{\"a\":{\"pid\":9},\"pid\":8}", 9},  // the first occurrence anywhere
      {"{\"pid\" : 5}", 0},                 // no blank before the colon
      {nullptr, 0},
  };
  // 0 stands for "no pid named", which is also the answer for null, for a quoted number and for a
  // key not directly followed by its colon. Blanks and tabs after the colon are skipped.
  for (const Case& c : kCases) EXPECT_EQ(c.pid, PidArgument(c.args)) << (c.args ? c.args : "null");
  // Both name lists compare the whole name without regard to case, so a protected name with
  // something appended, as in "lsass.exe.bak", is not protected.
  EXPECT_TRUE(IsTrimProtectedName("LSASS.EXE"));
  EXPECT_FALSE(IsTrimProtectedName("svchost.exe"));
  EXPECT_FALSE(IsTrimProtectedName("lsass.exe.bak"));
  EXPECT_TRUE(IsSystemProcessName("Explorer.exe"));
  EXPECT_FALSE(IsSystemProcessName("notepad.exe"));
  MemSample before = {100, 10, 50}, after = {100, 30, 40};
  // The second member is the available memory. It rises from 10 to 30, so 20 is freed, and the
  // third argument is a lower bound: 5 leaves 20, while 25 replaces it.
  EXPECT_EQ(20u, FreedBytes(&before, &after, 5));
  EXPECT_EQ(25u, FreedBytes(&before, &after, 25));
  // With the samples swapped the available memory falls from 30 to 10. The difference must not go
  // through as a wrapped unsigned number, so the bound of 7 is the answer.
  EXPECT_EQ(7u, FreedBytes(&after, &before, 7));
}

TEST(SysToolTextTest, TheMemoryReply) {
  MemSample after = {8ull << 30, 3ull << 30, 62};
  MemProcess p = Process(42, 5ull << 20);
  // A quote in the name, and quotes and backslashes in the path, show that both fields are escaped
  // for JSON.
  strcpy(p.name, "a\"b.exe");
  strcpy(p.path, "C:\\x\\a\"b.exe");
  p.privateBytes = 1536;
  p.isSystem = 1;
  // Used memory is total less available: 8589934592 - 3221225472 = 5368709120, or 5.0 GB. The
  // texts divide by 1024 and keep one decimal, so 1536 bytes read "1.5 KB".
  EXPECT_EQ("{\"supported\":true,\"ok\":true,\"totalBytes\":8589934592,\"totalText\":\"8.0 GB\","
            "\"availBytes\":3221225472,\"availText\":\"3.0 GB\",\"usedBytes\":5368709120,\"usedText\":\"5.0 GB\","
            "\"usagePct\":62,\"trimmedCount\":3,\"freedBytes\":1024,\"freedText\":\"1.0 KB\",\"processes\":["
            "{\"pid\":42,\"name\":\"a\\\"b.exe\",\"path\":\"C:\\\\x\\\\a\\\"b.exe\",\"workingSetBytes\":5242880,"
            "\"workingSetText\":\"5.0 MB\",\"privateBytes\":1536,\"privateText\":\"1.5 KB\",\"isSystem\":true}]}",
            Text(MemoryReplyJson(&after, 3, 1024, &p, 1)));
  MemSample odd = {1, 5, 0};  // available above total: used is 0
  // In unsigned arithmetic 1 - 5 would come out as a number near the top of the range. This call
  // also shows that a null list is accepted with a count of 0.
  EXPECT_NE(std::string::npos, Text(MemoryReplyJson(&odd, 0, 0, nullptr, 0)).find("\"usedBytes\":0,"));
}

TEST(SysToolTextTest, ToolIdsAndReplies) {
  // Needed before the replies are built, because their message texts follow the language in
  // effect. As a local object it also resets the language if the test is left early.
  ChineseInEffect chinese;
  struct Case {
    const char* id;
    SysToolKind kind;
  };
  static const Case kCases[] = {{nullptr, kSysToolEmpty},     {"", kSysToolEmpty},
                                {"mem_trim", kSysToolMemTrim}, {"MEM_Trim", kSysToolMemTrim},
                                {"NET_FLUSH", kSysToolNetFlush}, {"net_flush ", kSysToolUnknown},
                                {"disk_check", kSysToolUnknown}};
  // Ids match in any case but otherwise exactly: the trailing blank in "net_flush " makes it
  // unknown. Null and the empty string are told apart from unknown ids because they get a refusal
  // of their own.
  for (const Case& c : kCases) EXPECT_EQ(c.kind, SysToolOf(c.id)) << (c.id ? c.id : "null");
  EXPECT_STREQ("{\"ok\":false,\"error\":\"empty toolId\"}", SysToolRefusal(kSysToolEmpty));
  EXPECT_STREQ("{\"ok\":false,\"disabled\":true,\"error\":\"unknown or disabled toolId\"}",
               SysToolRefusal(kSysToolUnknown));
  // A null refusal means that the tool may run, so a caller has to test for it before using the
  // text.
  EXPECT_EQ(nullptr, SysToolRefusal(kSysToolNetFlush));
  EXPECT_EQ("{\"ok\":true,\"tool\":\"net_flush\",\"message\":\"已成功刷新本机 DNS 解析缓存 (ipconfig /flushdns)，修复域名解析异常。\"}",
            Text(NetFlushReply(true)));
  // The argument order is count, freed bytes, load before, load after, available bytes. 3 << 20 is
  // 3145728 bytes and is shown as 3.0 MB.
  std::string message = Text(MemTrimMessage(12, 3 << 20, 71, 65, 2ull << 30));
  EXPECT_EQ("已整理 12 个后台进程工作集，释放物理内存 3.0 MB（内存占用率 71% → 65%，当前可用 2.0 GB）。", message);
  // Here the available bytes come before the two loads, unlike in MemTrimMessage. Numbers swapped
  // by mistake would still compile.
  EXPECT_EQ("{\"ok\":true,\"tool\":\"mem_trim\",\"trimmedProcesses\":12,\"freedBytes\":3145728,\"freedText\":\"3.0 MB\","
            "\"availAfterText\":\"2.0 GB\",\"loadBefore\":71,\"loadAfter\":65,\"message\":\"m\"}",
            Text(MemTrimReply(12, 3 << 20, 2ull << 30, 71, 65, "m")));
}

TEST(SysToolTextTest, TheReportDocument) {
  ChineseInEffect chinese;
  // The piece between the two places where the title stands: it closes the title element and ends
  // by opening the h1, so the expected text can be put together as head, title, style, title.
  static const char kStyle[] =
      "</title><style>body{background:#0f1218;color:#e6edf3;font-family:'Segoe UI','Microsoft YaHei',sans-serif;margin:0;padding:32px;line-height:1.6}.wrap{max-width:960px;margin:0 auto;background:#161b24;border:1px solid #262f3f;border-radius:14px;padding:28px 32px;box-shadow:0 12px 40px rgba(0,0,0,.45)}h1{margin:0 0 6px;font-size:22px;color:#58a6ff}.meta{color:#8b949e;font-size:12px;margin-bottom:20px;padding-bottom:14px;border-bottom:1px solid #262f3f}h2{font-size:15px;color:#79c0ff;margin:20px 0 10px;border-left:3px solid #388bfd;padding-left:10px}pre{background:#0d1117;border:1px solid #21262d;border-radius:8px;padding:16px;color:#c9d1d9;font-family:Consolas,monospace;font-size:12.5px;white-space:pre-wrap;word-break:break-all}</style></head><body><div class=\"wrap\"><h1>";
  std::string head = "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>";
  // The title is escaped in both places and the content inside the pre, so markup in either shows
  // as text. The line break in the content is kept as it is.
  EXPECT_EQ(head + "R&lt;1&gt; &amp; &quot;x&quot; &#39;y&#39;" + kStyle + "R&lt;1&gt; &amp; &quot;x&quot; &#39;y&#39;" +
                "</h1><div class=\"meta\">生成时间: 2024-01-02 03:04:05 · 版本: v1.0.19</div>"
                "<pre>&lt;script&gt;alert(1)&lt;/script&gt;\nok</pre></div></body></html>",
            Text(ReportDocument("R<1> & \"x\" 'y'", "<script>alert(1)</script>\nok", "2024-01-02 03:04:05")));
  // Empty content leaves out the whole pre element, and an empty title is replaced by the default
  // one.
  std::string bare = Text(ReportDocument("", "", "t"));
  EXPECT_EQ(std::string::npos, bare.find("<pre>"));
  EXPECT_EQ(0u, bare.find(head + "Zephra系统优化 · 硬件体检与系统诊断报告</title>"));
  // Month, day and time are padded to two digits, which gives names of equal length that sort by
  // time.
  EXPECT_EQ("Zephra_System_Report_20240102_030405.html", Text(ReportFileName(2024, 1, 2, 3, 4, 5)));
  EXPECT_EQ("2024-01-02 03:04:05", Text(ReportTimeText(2024, 1, 2, 3, 4, 5)));
  EXPECT_EQ("{\"ok\":true,\"path\":\"C:\\\\D\\\\r.html\"}", Text(ReportExportReply(true, "C:\\D\\r.html")));
  // On failure the path is dropped, and the reply carries only the error text.
  EXPECT_EQ("{\"ok\":false,\"error\":\"无法写入报告文件\"}", Text(ReportExportReply(false, "x")));
}

// With English set the document's language, default title and meta line are English too.
TEST(SysToolTextTest, TheReportDocumentInEnglish) {
  InstallAppStrings();
  // The language is set and reset by hand here, so nothing between the two calls may leave the
  // test early, or English would stay on for the tests after it.
  SetLanguage(kLangEnglish);
  std::string bare = Text(ReportDocument("", "x", "2024-01-02 03:04:05"));
  SetLanguage(kLangAuto);
  EXPECT_EQ(0u, bare.find("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>"
                          "Zephra Cleaner · Hardware Health and System Diagnostics Report</title>"))
      << bare;
  EXPECT_NE(std::string::npos,
            bare.find("</h1><div class=\"meta\">Generated: 2024-01-02 03:04:05 · Version: v1.0.19</div><pre>x</pre>"))
      << bare;
}

// Explorer gets the file with backslashes only: a "/" would read as a switch and show another folder.
TEST(SysToolTextTest, ExplorerSelectsTheFileByABackslashPath) {
  struct Case {
    const char* path;
    const char* want;
  };
  static const Case kCases[] = {
      {"C:\\Users\\x\\Desktop\\Zephra_System_Report_20240102_030405.html",
       "/select,\"C:\\Users\\x\\Desktop\\Zephra_System_Report_20240102_030405.html\""},
      {"C:\\Users\\x/Desktop/r.html", "/select,\"C:\\Users\\x\\Desktop\\r.html\""},
      {"", "/select,\"\""},
      {nullptr, "/select,\"\""},
  };
  // A null path is treated like an empty one. The quotes are written in both cases, and around a
  // real path they keep a name with blanks in one piece.
  for (const Case& c : kCases) EXPECT_EQ(c.want, Text(ExplorerSelectParameters(c.path))) << (c.path ? c.path : "null");
}

}  // namespace
