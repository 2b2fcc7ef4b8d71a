/*
 * Exercises the file handle calls on real files in a temporary tree: writing, seeking, reading
 * back, truncating, reopening, renaming and whole-file reads. Each test makes its own tree and
 * holds its handles in a small guard that closes them at scope end. Data goes in through a helper
 * that builds a byte array from a string and comes back through one that turns the array into a
 * string and releases it, so results compare as plain text. Refused calls are checked alongside
 * good ones, for their result and often for the handle or position they leave.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "NClasses/NFileHandle.h"
#include "TempTree.h"

namespace {

// The bytes are copied into the string before the release, since the data pointer belongs to the
// array.
std::string Take(NByteArray a) {
  std::string out(reinterpret_cast<const char*>(BytesData(&a)), BytesSize(&a));
  BytesRelease(&a);
  return out;
}

NByteArray Bytes(const std::string& s) { return BytesFromData(s.data(), static_cast<u32>(s.size())); }

// Guards are declared after the TempTree, so they are destroyed first and their files are closed
// before the tree goes.
struct Handle {
  NFileHandle h;
  Handle() { FileHandleInit(&h); }
  ~Handle() { FileHandleClose(&h); }
};

TEST(FileHandleWinTest, WriteSeekTruncateAndReadBack) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  const std::string path = t.Path("f.bin");
  Handle f;
  ASSERT_TRUE(FileOpenReadWrite(&f.h, path.c_str(), kFileCreateAlways));
  i32 count = 0;
  EXPECT_TRUE(FileWriteAll(&f.h, Bytes("0123456789"), &count));
  EXPECT_EQ(10, count);
  EXPECT_EQ(10u, FileSize(&f.h));

  EXPECT_TRUE(FileSeek(&f.h, 2, 0));
  EXPECT_EQ("234", Take(FileRead(&f.h, 3, &count)));
  EXPECT_EQ(3, count);
  // The third argument picks the origin: 0 start, 1 current position, 2 end. Two back from the end
  // of 10 bytes is offset 8, which leaves "89".
  EXPECT_TRUE(FileSeek(&f.h, -2, 2));
  EXPECT_EQ("89", Take(FileRead(&f.h, 100, &count)));  // short: the file ended
  EXPECT_EQ(2, count);
  EXPECT_EQ("", Take(FileRead(&f.h, 4, &count)));  // at the end
  EXPECT_EQ(0, count);

  EXPECT_TRUE(FileSeek(&f.h, 4, 0));
  EXPECT_TRUE(FileSeek(&f.h, 1, 1));
  // Truncation cuts at the current position: 4 from the start plus 1 is 5, so "01234" remains.
  EXPECT_TRUE(FileTruncate(&f.h));
  EXPECT_EQ(5u, FileSize(&f.h));
  EXPECT_FALSE(FileSeek(&f.h, -1, 0));
  EXPECT_FALSE(FileSeek(&f.h, 0, 3));

  EXPECT_TRUE(FileSeekEnd(&f.h));
  EXPECT_TRUE(FileWriteAll(&f.h, Bytes("X"), nullptr));
  EXPECT_TRUE(FileWriteAll(&f.h, BytesEmpty(), &count));
  EXPECT_EQ(0, count);
  EXPECT_TRUE(FileFlush(&f.h));
  FileHandleClose(&f.h);
  // A closed handle reads -1, so the guard's own close at scope end finds nothing open.
  EXPECT_EQ(-1, f.h.value);
  EXPECT_EQ("01234X", Take(ReadWholeFile(path.c_str())));
}

TEST(FileHandleWinTest, ReadBufferRefusesNegativeCounts) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.WriteFile("f.txt", "abcdef"));
  Handle f;
  ASSERT_TRUE(FileOpenRead(&f.h, t.Path("f.txt").c_str()));
  char buffer[8] = {};
  // A negative count once reached ReadFile as a length near 4 GiB.
  EXPECT_EQ(-1, FileReadBuffer(&f.h, buffer, -1));
  EXPECT_EQ(-1, FileReadBuffer(&f.h, buffer, INT32_MIN));
  EXPECT_EQ(0, FileReadBuffer(&f.h, buffer, 0));
  EXPECT_EQ(-1, FileReadBuffer(&f.h, nullptr, 4));
  EXPECT_EQ(4, FileReadBuffer(&f.h, buffer, 4));
  EXPECT_EQ("abcd", std::string(buffer, 4));  // nothing was consumed by the refused calls

  Handle none;
  i32 count = 0;
  // Without an open file even a zero count fails, where the open file above gave 0.
  EXPECT_EQ(-1, FileReadBuffer(&none.h, buffer, 0));
  EXPECT_EQ("", Take(FileRead(&none.h, 4, &count)));
  // The count tells failure (-1) from end of file (0); the returned bytes are empty in both cases.
  EXPECT_EQ(-1, count);
  EXPECT_FALSE(FileWriteAll(&none.h, Bytes("x"), &count));
  EXPECT_EQ(-1, count);
  EXPECT_EQ(0u, FileSize(&none.h));
  EXPECT_FALSE(FileFlush(&none.h));
  EXPECT_FALSE(FileSeekEnd(&none.h));
}

TEST(FileHandleWinTest, OpensHonourDispositionAndCloseWhatWasHeld) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.WriteFile("old.txt", "old"));
  const std::string old = t.Path("old.txt"), fresh = t.Path("new.txt");
  Handle f;
  EXPECT_FALSE(FileOpenWrite(&f.h, old.c_str(), kFileCreateNew));
  EXPECT_FALSE(FileOpenRead(&f.h, fresh.c_str()));
  // 0 and 6 lie just outside the Win32 creation dispositions, which run from 1 to 5.
  EXPECT_FALSE(FileOpenReadWrite(&f.h, old.c_str(), 0));
  EXPECT_FALSE(FileOpenReadWrite(&f.h, old.c_str(), 6));
  EXPECT_FALSE(FileOpenRead(&f.h, ""));
  // The cast chooses the char overload; a bare nullptr would also match the NString one.
  EXPECT_FALSE(FileOpenRead(&f.h, static_cast<const char*>(nullptr)));
  EXPECT_EQ(-1, f.h.value);

  ASSERT_TRUE(FileOpenWrite(&f.h, fresh.c_str(), kFileCreateNew));
  EXPECT_TRUE(FileWriteAll(&f.h, Bytes("new"), nullptr));
  // Opening again closes the first handle, so the file is no longer locked for writing.
  ASSERT_TRUE(FileOpenRead(&f.h, old.c_str()));
  Handle other;
  EXPECT_TRUE(FileOpenWrite(&other.h, fresh.c_str(), kFileTruncateExisting));

  // Reset and take move ownership of a raw handle.
  void* raw = FileHandleTake(&other.h);
  EXPECT_EQ(-1, other.h.value);
  FileHandleReset(&other.h, raw);
  FileHandleReset(&other.h, raw);  // the same value: still open
  // This write succeeds only if the second reset left the handle open.
  EXPECT_TRUE(FileWriteAll(&other.h, Bytes("ok"), nullptr));
  FileHandleClose(&other.h);
  // The truncating open matters here: "ok" written over "new" would otherwise read "okw".
  EXPECT_EQ("ok", Take(ReadWholeFile(fresh.c_str())));
}

TEST(FileHandleWinTest, ReadWholeFileGivesOnlyCompleteNonEmptyFiles) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.WriteFile("empty.txt", ""));
  ASSERT_TRUE(t.WriteFile("full.txt", "content"));
  EXPECT_EQ("content", Take(ReadWholeFile(t.Path("full.txt").c_str())));
  // Empty, missing and unnamed files give the same empty result, so a caller cannot tell them
  // apart by it.
  EXPECT_EQ("", Take(ReadWholeFile(t.Path("empty.txt").c_str())));
  EXPECT_EQ("", Take(ReadWholeFile(t.Path("missing.txt").c_str())));
  EXPECT_EQ("", Take(ReadWholeFile("")));
  // A file open for writing elsewhere can still be read.
  Handle writer;
  ASSERT_TRUE(FileOpenWrite(&writer.h, t.Path("full.txt").c_str(), kFileOpenExisting));
  EXPECT_EQ("content", Take(ReadWholeFile(t.Path("full.txt").c_str())));
}

TEST(FileHandleWinTest, RenameReplacesAndPathsConvertLeniently) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.WriteFile("a.txt", "A"));
  ASSERT_TRUE(t.WriteFile("b.txt", "B"));
  EXPECT_TRUE(FileRename(t.Path("a.txt").c_str(), t.Path("b.txt").c_str()));
  EXPECT_EQ((std::vector<std::string>{"b.txt"}), t.Names(""));
  EXPECT_EQ("A", Take(ReadWholeFile(t.Path("b.txt").c_str())));
  EXPECT_FALSE(FileRename(nullptr, t.Path("b.txt").c_str()));

  // Bad UTF-8 becomes U+FFFD instead of failing the open.
  Handle f;
  EXPECT_TRUE(FileOpenWrite(&f.h, t.Path("x\xFF.txt").c_str(), kFileCreateNew));
  FileHandleClose(&f.h);
  EXPECT_TRUE(t.Exists("x\xEF\xBF\xBD.txt"));

  // An NString path holding a NUL is refused instead of being cut short.
  std::string cut = t.Path("b.txt") + std::string(1, '\0') + "tail";
  // The explicit length carries the NUL into the string. Cut short there, the path would name
  // b.txt, which exists, and the open would succeed.
  NString held = StringFromData(cut.data(), static_cast<i32>(cut.size()));
  EXPECT_FALSE(FileOpenRead(&f.h, &held));
  StringRelease(&held);
}

}  // namespace
