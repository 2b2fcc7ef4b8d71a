/*
 * Compares the platform wrappers for folders, random bytes, locale name and stack capture with
 * what Windows itself reports, or with properties that must hold on any machine. Expected values
 * come from direct system calls where one exists, since paths and locales differ between machines.
 * The folder test also switches the data directory override on and must switch it off again,
 * because AppDataDir and LocalAppDataDir both consult it.
 */
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <string>

#include "NClasses/NAppFolders.h"
#include "NClasses/NLocale.h"
#include "NClasses/NRandom.h"
#include "NClasses/NStackTrace.h"
#include "NClasses/NUtfConvert.h"

namespace {

std::string Take(NString s) {
  std::string out(StringData(&s), static_cast<size_t>(StringLength(&s)));
  StringRelease(&s);
  return out;
}

// Releases the wide string once it is converted and leaves the UTF-8 copy to the other overload,
// so both references are dropped.
std::string Take(NWString w) {
  NString s = WideToUtf8(&w);
  WStringRelease(&w);
  return Take(s);
}

std::string SystemExePath() {
  char path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  return std::string(path, n);
}

TEST(PlatformWinTest, ProcessFolders) {
  const std::string exe = SystemExePath();
  EXPECT_EQ(exe, Take(ExePath()));
  // The + 1 keeps the final backslash, which ExeDir includes.
  EXPECT_EQ(exe.substr(0, exe.find_last_of('\\') + 1), Take(ExeDir()));

  const std::string temp = Take(TempDir());
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ('\\', temp.back());

  const std::string roaming = Take(ShellFolderPath(CSIDL_APPDATA));
  ASSERT_FALSE(roaming.empty());
  EXPECT_EQ('\\', roaming.back());
  EXPECT_NE(roaming, Take(ShellFolderPath(CSIDL_LOCAL_APPDATA)));
  EXPECT_EQ("", Take(ShellFolderPath(0x7F)));

  EXPECT_EQ(roaming, Take(AppDataDir()));
  ASSERT_TRUE(SetDataDirOverride("D:\\sandbox"));
  // No backslash is added here, unlike the shell folder result checked above.
  EXPECT_EQ("D:\\sandbox", Take(AppDataDir()));  // exactly as stored
  EXPECT_EQ("D:\\sandbox", Take(LocalAppDataDir()));
  ASSERT_TRUE(SetDataDirOverride(nullptr));
  EXPECT_EQ(roaming, Take(AppDataDir()));
}

TEST(PlatformWinTest, RandomBytesFillTheBufferAndRefuseBadArguments) {
  unsigned char a[32] = {}, b[32] = {};
  EXPECT_TRUE(RandomBytes(a, sizeof(a)));
  EXPECT_TRUE(RandomBytes(b, sizeof(b)));
  // Both buffers start zeroed, so a call that wrote nothing would leave them equal; two
  // independent random 32-byte values practically never match.
  EXPECT_NE(0, memcmp(a, b, sizeof(a)));
  EXPECT_FALSE(RandomBytes(nullptr, 4));
  EXPECT_FALSE(RandomBytes(a, 0));
  EXPECT_FALSE(RandomBytes(a, -1));
}

TEST(PlatformWinTest, LocaleNameIsCutToTheBuffer) {
  wchar_t system[LOCALE_NAME_MAX_LENGTH];
  ASSERT_GT(GetUserDefaultLocaleName(system, LOCALE_NAME_MAX_LENGTH), 0);
  char full[86], small[3] = {'#', '#', '#'};
  EXPECT_TRUE(UserLocaleName(full, sizeof(full)));
  EXPECT_EQ(std::string(system, system + wcslen(system)), full);
  EXPECT_TRUE(UserLocaleName(small, 3));
  // Three bytes hold two characters and the terminator, so "en-US" would become "en". A two-byte
  // buffer is refused and left untouched.
  EXPECT_EQ(std::string(full, 2), small);
  char tiny[2] = {'#', '#'};
  EXPECT_FALSE(UserLocaleName(tiny, 2));
  EXPECT_EQ('#', tiny[0]);
  EXPECT_FALSE(UserLocaleName(nullptr, 10));
}

TEST(PlatformWinTest, StackTraceHoldsTheCaller) {
  void* frames[16] = {};
  i32 n = CaptureStackTrace(frames, 16);
  ASSERT_GT(n, 1);
  EXPECT_LE(n, 16);
  EXPECT_EQ(0, CaptureStackTrace(nullptr, 16));
  EXPECT_EQ(0, CaptureStackTrace(frames, 0));
}

}  // namespace
