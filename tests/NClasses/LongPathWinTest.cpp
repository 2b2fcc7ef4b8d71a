/*
 * Runs the two converters against the real system and its current folder. Utf8ToLongPath adds the
 * prefix only where the length calls for it and refuses malformed UTF-8, while ToLongPathW
 * prefixes every path the tests give it except null and empty ones and replaces bad bytes. Long
 * and Walker wrap them, free their results and return UTF-8 for comparison.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "NClasses/NLongPath.h"
#include "NClasses/NMemory.h"
#include "TempTree.h"

namespace {

std::string Utf8(const wchar16* w) {
  if (!w) return "(null)";
  const wchar_t* p = reinterpret_cast<const wchar_t*>(w);
  // With -1 as the length the count includes the terminator, which the resize below takes off
  // again.
  int n = WideCharToMultiByte(CP_UTF8, 0, p, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, p, -1, &s[0], n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

// Utf8ToLongPath's result as UTF-8, or "(failed)".
std::string Long(const std::string& path) {
  NLongPath lp;
  if (!Utf8ToLongPath(path.c_str(), &lp)) return "(failed)";
  std::string out = Utf8(LongPathData(&lp));
  // Compares UTF-8 bytes with UTF-16 units, so paths that convert must be ASCII here.
  EXPECT_EQ(out.size(), static_cast<size_t>(lp.length));
  LongPathFree(&lp);
  return out;
}

std::string Walker(const char* path) {
  wchar16* w = ToLongPathW(path);
  std::string out = Utf8(w);
  MemFree(w);
  return out;
}

std::string CurrentDirectory() {
  wchar16 buffer[1024];
  GetCurrentDirectoryW(1024, reinterpret_cast<wchar_t*>(buffer));
  return Utf8(buffer);
}

// Runs with the current folder changed, and puts it back.
struct InDirectory {
  // Initialised before the constructor's body runs, so it still holds the old folder when the body
  // changes it.
  std::string saved = CurrentDirectory();
  bool ok;
  // The change can fail, and then the test would run in the wrong folder; check ok first.
  explicit InDirectory(const std::string& dir) { ok = SetCurrentDirectoryA(dir.c_str()) != 0; }
  ~InDirectory() { SetCurrentDirectoryA(saved.c_str()); }
};

TEST(LongPathWinTest, ShortPathsPassUnchangedAndLongOnesGainThePrefix) {
  const std::string drive245 = "C:\\" + std::string(242, 'a');
  EXPECT_EQ(drive245, Long(drive245));
  EXPECT_EQ("\\\\?\\" + drive245 + "a", Long(drive245 + "a"));
  EXPECT_EQ("C:/x/y", Long("C:/x/y"));

  // 13 + 240 units and the two leading backslashes make 255, past the limit of 245. The prefix
  // replaces those two backslashes.
  const std::string uncTail = "server\\share\\" + std::string(240, 'b');
  EXPECT_EQ("\\\\?\\UNC\\" + uncTail, Long("\\\\" + uncTail));

  const std::string prefixed1007 = "\\\\?\\C:\\" + std::string(1000, 'c');
  EXPECT_EQ(prefixed1007, Long(prefixed1007));
  EXPECT_EQ(prefixed1007 + "c", Long(prefixed1007 + "c"));  // through the full-path step, still unchanged

  // 1024 units and more take the heap conversion first.
  const std::string huge = "C:\\" + std::string(1500, 'd');
  EXPECT_EQ("\\\\?\\" + huge, Long(huge));

  // C3 opens a two-byte sequence, but "(" cannot continue it, so the whole conversion fails.
  EXPECT_EQ("(failed)", Long("C:\\bad\xC3("));
  NLongPath lp;
  EXPECT_FALSE(Utf8ToLongPath(nullptr, &lp));
}

TEST(LongPathWinTest, RootRelativeAndRelativePathsResolveAgainstTheCurrentFolder) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  // Folders whose full paths are exactly 240 and 241 units long.
  const std::string at240 = t.Root() + "\\" + std::string(240 - t.Root().size() - 1, 'x');
  const std::string at241 = at240 + "y";
  ASSERT_TRUE(CreateDirectoryA(at240.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(at241.c_str(), nullptr));
  {
    // The inner block puts the old folder back before the next change and before the tree goes
    // away; Windows does not remove a folder that is a process's current one.
    InDirectory in(at240);
    ASSERT_TRUE(in.ok);
    // 240 + 3 units is the longest that fits, so the name stays relative; one unit more in the
    // folder, in the next block, turns it into a full prefixed path.
    EXPECT_EQ("abc", Long("abc"));
    // Takes only the drive from the current folder, and gets the prefix although it is short.
    EXPECT_EQ("\\\\?\\" + at240.substr(0, 2) + "\\x\\y", Long("\\x\\y"));  // on the current drive
  }
  {
    InDirectory in(at241);
    ASSERT_TRUE(in.ok);
    EXPECT_EQ("\\\\?\\" + at241 + "\\abc", Long("abc"));
  }
}

TEST(LongPathWinTest, WalkerConverterPrefixesEveryPath) {
  const std::string cwd = CurrentDirectory();
  // Even a short relative path comes out full, since the system does not resolve relative names,
  // dots or slashes behind the prefix.
  EXPECT_EQ("\\\\?\\" + cwd + "\\a\\b", Walker("a/b"));
  EXPECT_EQ("\\\\?\\C:\\x", Walker("C:\\x"));
  EXPECT_EQ("\\\\?\\C:\\x", Walker("C:\\a\\..\\x"));
  EXPECT_EQ("\\\\?\\UNC\\server\\share", Walker("\\\\server\\share"));
  EXPECT_EQ("\\\\?\\C:\\x\\y", Walker("//?/C:/x/y"));  // already prefixed: only the slashes turn
  // FF never occurs in UTF-8; it becomes U+FFFD (EF BF BD), where Utf8ToLongPath would fail.
  EXPECT_EQ("\\\\?\\C:\\a\xEF\xBF\xBD", Walker("C:\\a\xFF"));  // lenient
  EXPECT_EQ("(null)", Walker(nullptr));
  EXPECT_EQ("(null)", Walker(""));
}

}  // namespace
