/*
 * Tests the text rules for long Windows paths on UTF-16 strings alone, without touching the disk.
 * LongPathPlanFor decides whether a path can stay as written, needs the full-path step or depends
 * on the current folder; the other functions carry out the parts of that work, such as adding the
 * prefix and resolving dots by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "NClasses/NLongPath.h"
#include "NClasses/NMemory.h"

namespace {

// Widens byte by byte, which is right for ASCII only; A narrows back under the same limit.
std::u16string U(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string A(const std::u16string& units) {
  std::string out;
  for (char16_t c : units) out += static_cast<char>(c);
  return out;
}

// Frees the buffer with MemFree, so each result can be passed in once only.
std::string TakeMem(wchar16* p) {
  std::string out = p ? A(std::u16string(p)) : "(null)";
  MemFree(p);
  return out;
}

NLongPathPlan Plan(const std::string& path) {
  std::u16string u = U(path);
  return LongPathPlanFor(u.data(), static_cast<i32>(u.size()));
}

TEST(LongPathTest, ShortPathsStayAsWrittenAndLongOnesNeedTheFullPathStep) {
  // Each base string sits exactly on its limit: 3 + 242 and 15 + 230 units make 245, and 7 + 1000
  // make 1007 for a path that already has the prefix. One more unit changes the plan.
  const std::string drive245 = "C:\\" + std::string(242, 'a');
  const std::string unc245 = "\\\\server\\share\\" + std::string(230, 'b');
  const std::string prefixed1007 = "\\\\?\\C:\\" + std::string(1000, 'c');
  struct Case {
    std::string path;
    NLongPathPlan want;
  };
  const Case cases[] = {
      {drive245, kLongPathKeep},
      {drive245 + "a", kLongPathFull},
      {"C:/x/y", kLongPathKeep},  // slashes as written
      {unc245, kLongPathKeep},
      {unc245 + "b", kLongPathFull},
      {prefixed1007, kLongPathKeep},
      {prefixed1007 + "c", kLongPathFull},
      {"\\\\.\\PhysicalDrive0", kLongPathKeep},
      {"//?/C:/x", kLongPathFull},  // the system only honours backslashes in the prefix
      {"\\x", kLongPathFull},      // root-relative: always on the current drive
      {"/x", kLongPathFull},
      {"abc", kLongPathKeepIfCwdFits},
      {"C:abc", kLongPathKeepIfCwdFits},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Plan(c.path)) << c.path.substr(0, 40) << " length " << c.path.size();
}

TEST(LongPathTest, RelativePathFitsWhileTheCurrentFolderIsShortEnough) {
  // The path's length comes first, then the folder's: 3 + 240 = 243 still fits, 244 does not.
  EXPECT_TRUE(LongPathRelativeFits(3, 240));
  EXPECT_FALSE(LongPathRelativeFits(3, 241));
  // Added in 32 bits, the two lengths would wrap to -2 and look short.
  EXPECT_FALSE(LongPathRelativeFits(0x7FFFFFFF, 0x7FFFFFFF));  // no overflow into a "fit"
}

TEST(LongPathTest, PrefixInPlaceTurnsAFullPathIntoItsLongForm) {
  struct Case {
    std::string full;
    std::string want;
  };
  const Case cases[] = {
      {"C:\\a\\b", "\\\\?\\C:\\a\\b"},
      {"\\\\srv\\share\\x", "\\\\?\\UNC\\srv\\share\\x"},
      {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
      {"\\\\.\\COM1", "\\\\.\\COM1"},
  };
  for (const Case& c : cases) {
    // The path starts at unit 8, leaving room in front for the prefix, and the result must start
    // at unit 0. "C:\a\b" thus moves from 8 to 4, behind the four units of "\\?\".
    std::u16string buffer(c.full.size() + 16, u'#');
    std::u16string full = U(c.full);
    std::copy(full.begin(), full.end(), buffer.begin() + 8);
    buffer[8 + full.size()] = 0;
    i32 n = LongPathPrefixInPlace(&buffer[0], static_cast<i32>(full.size()));
    EXPECT_EQ(c.want, A(buffer.substr(0, static_cast<size_t>(n)))) << c.full;
    // The result ends in a terminator of its own, wherever the path moved to.
    EXPECT_EQ(0, buffer[static_cast<size_t>(n)]) << c.full;
  }
}

TEST(LongPathTest, NormalisingByHandResolvesDotsButNeverClimbsAboveTheRoot) {
  struct Case {
    std::string in;
    std::string want;
  };
  // On a drive the root is "C:\", on a share it is server and share together: in
  // "\\srv\share\a\..\..\b" the first ".." removes "a" and the second has nothing left to remove.
  // Without a root the dots stay, though slashes still turn.
  const Case cases[] = {
      {"C:/a/./b/../c//d/", "C:\\a\\c\\d"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"C:\\", "C:\\"},
      {"\\\\srv\\share\\a\\..\\..\\b", "\\\\srv\\share\\b"},
      {"//srv/share/./x", "\\\\srv\\share\\x"},
      {"rel/x/../y", "rel\\x\\..\\y"},  // no root: left as it is
  };
  for (const Case& c : cases) {
    std::u16string in = U(c.in);
    // Filled with "#" so that a returned length beyond the written units would show up in the
    // comparison.
    std::u16string out(in.size() + 2, u'#');
    i32 n = LongPathNormalizeByHand(in.data(), static_cast<i32>(in.size()), &out[0]);
    EXPECT_EQ(c.want, A(out.substr(0, static_cast<size_t>(n)))) << c.in;
  }
}

TEST(LongPathTest, PrefixingPicksUncForDoubleSeparatorsAndTurnsSlashes) {
  std::u16string drive = U("C:/a/b"), unc = U("//srv/share/x"), device = U("//?/C:/x");
  EXPECT_EQ("\\\\?\\C:\\a\\b", TakeMem(LongPathWithPrefix(drive.data(), static_cast<i32>(drive.size()))));
  EXPECT_EQ("\\\\?\\UNC\\srv\\share\\x", TakeMem(LongPathWithPrefix(unc.data(), static_cast<i32>(unc.size()))));
  // The device form is recognised with forward slashes too, while two leading separators alone
  // make a share.
  EXPECT_TRUE(LongPathIsDeviceForm(device.data(), static_cast<i32>(device.size())));
  EXPECT_FALSE(LongPathIsDeviceForm(unc.data(), static_cast<i32>(unc.size())));
  // A device path already has its prefix; adding another would break it, so only the slashes are
  // turned.
  EXPECT_EQ("\\\\?\\C:\\x", TakeMem(LongPathSlashesTurned(device.data(), static_cast<i32>(device.size()))));
}

}  // namespace
