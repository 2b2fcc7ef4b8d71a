// The duplicate finder's narrowing and grouping, on tables filled by hand, and its two looks at file
// contents on real files.
// test-option: native-only
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DuplicateTable.h"
#include "FileDigest.h"
#include "NClasses/NSha256.h"

namespace {

// Ties the table's release to scope, so a test that an ASSERT ends early still frees it. Tests
// fill the slots through the helpers instead of reading files.
struct TableGuard {
  NDuplicateTable t;
  TableGuard() { DuplicateTableInit(&t, 1); }
  ~TableGuard() { DuplicateTableRelease(&t); }
  // Gives a pointer into the slot array, or null when the path is not held. Slots do not stay in
  // the order they were added, and a full table gives slots up, so tests look a path up again
  // after each step instead of keeping the pointer.
  NDuplicateSlot* Find(const std::string& path) {
    for (i32 i = 0; i < t.count; ++i)
      if (path == StringData(&t.slots[i].path)) return &t.slots[i];
    return nullptr;
  }
  // Fingerprints and hashes from a content label, as the scan would compute them.
  void Hash(const std::string& path, u64 fingerprint, const std::string& content) {
    // The path has to be in the table already, as the slot is used without a check.
    NDuplicateSlot* s = Find(path);
    s->fingerprint = fingerprint;
    // Only the first character of the label counts: "a" becomes 64 times 'a'. Labels for different
    // contents must therefore differ in their first letter. The copy of 65 bytes takes the
    // terminator along.
    std::string hex = std::string(64, content[0]);
    memcpy(s->sha256, hex.c_str(), 65);
  }
  std::string Groups(NDuplicateSummary* summary) {
    NString out = StringNull();
    DuplicateTableWriteGroups(&t, &out, summary);
    // The text is copied out by length before the release, which ends the life of the buffer.
    std::string s(StringData(&out), StringLength(&out));
    StringRelease(&out);
    return s;
  }
};

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // The search resumes one character after each hit, not after the whole needle, so overlapping
  // hits would count too.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(DuplicateTableTest, SeventyCopiesMakeAGroupOfSixtyFourAndOneOfSix) {
  TableGuard g;
  // Times fall as i grows, from 1000 for c0 to 931 for c69, so the order of adding is the reverse
  // of the order by age. The cut at 64 comes before the sort by age: c0 to c63 fill the first
  // group although c64 to c69 are older.
  for (int i = 0; i < 70; ++i) DuplicateTableAdd(&g.t, ("C:\\c" + std::to_string(i)).c_str(), "c", 100, 1000 - i);
  DuplicateTableAdd(&g.t, "C:\\lone", "lone", 50, 0);
  DuplicateTableMarkSizes(&g.t);
  EXPECT_FALSE(g.Find("C:\\lone")->candidate);
  for (int i = 0; i < 70; ++i) g.Hash("C:\\c" + std::to_string(i), 7, "a");
  DuplicateTableDropLoneFingerprints(&g.t);
  NDuplicateSummary summary;
  std::string json = g.Groups(&summary);
  EXPECT_EQ(2, summary.groups);
  // One file of each group is not counted as a duplicate: 64 - 1 and 6 - 1 make 68, and 68 times
  // 100 bytes are 6800 wasted. A single group of 70 would have given 69.
  EXPECT_EQ(63 + 5, summary.duplicateFiles);
  EXPECT_EQ(u64(100 * 68), summary.wastedBytes);
  EXPECT_FALSE(summary.groupsCut);
  EXPECT_EQ(1u, Count(json, "\"count\":64,"));
  EXPECT_EQ(1u, Count(json, "\"count\":6,"));
  // Oldest first: c63 (mtime 937) opens the first group, c69 (931) the second.
  EXPECT_EQ(0u, json.find("{\"hash\":\"" + std::string(64, 'a') + "\",\"sha256\":\"" + std::string(64, 'a') +
                          "\",\"size\":100,\"sizeText\":\"100 B\",\"wasted\":6300,\"wastedText\":\"6.1 KB\",\"count\":64,"
                          "\"files\":[{\"path\":\"C:\\\\c63\",\"name\":\"c\",\"mtime\":937}"));
  EXPECT_NE(std::string::npos, json.find(",\"count\":6,\"files\":[{\"path\":\"C:\\\\c69\""));
}

TEST(DuplicateTableTest, NarrowingBySizeFingerprintHashAndFileIdentity) {
  TableGuard g;
  DuplicateTableAdd(&g.t, "C:\\a1", "a1", 300, 5);
  DuplicateTableAdd(&g.t, "C:\\b1", "b1", 200, 5);  // same size as b2, other head
  DuplicateTableAdd(&g.t, "C:\\a2", "a2", 300, 4);
  DuplicateTableAdd(&g.t, "C:\\b2", "b2", 200, 5);
  DuplicateTableAdd(&g.t, "C:\\h1", "h1", 250, 1);  // h1 and h2 are one file under two names
  DuplicateTableAdd(&g.t, "C:\\h2", "h2", 250, 2);
  DuplicateTableAdd(&g.t, "C:\\m1", "m1", 400, 1);  // same edges, other middle: equal fingerprints
  DuplicateTableAdd(&g.t, "C:\\m2", "m2", 400, 1);
  DuplicateTableMarkSizes(&g.t);
  // Marking leaves the slots with the largest size first: 400, 400, 300, 300, 250, 250, 200, 200.
  // Equal sizes thus stand next to each other.
  EXPECT_EQ(u64(400), g.t.slots[0].size);
  EXPECT_EQ(u64(200), g.t.slots[7].size);
  g.Find("C:\\b1")->fingerprint = 1;
  g.Find("C:\\b2")->fingerprint = 2;
  for (const char* h : {"C:\\h1", "C:\\h2"}) {
    NDuplicateSlot* s = g.Find(h);
    s->hasIdentity = 1;
    s->identity = {9, 42};
    s->fingerprint = 3;
  }
  // This has to run before lone fingerprints are dropped. h1 and h2 share size and fingerprint, so
  // in the other order each would count as the other's partner, and h1 would stay a candidate with
  // nothing to match.
  DuplicateTableDropSameFile(&g.t);
  DuplicateTableDropLoneFingerprints(&g.t);
  EXPECT_FALSE(g.Find("C:\\b1")->candidate);
  EXPECT_FALSE(g.Find("C:\\b2")->candidate);
  EXPECT_FALSE(g.Find("C:\\h2")->candidate);
  EXPECT_FALSE(g.Find("C:\\h1")->candidate);  // alone once its second name is gone
  g.Hash("C:\\a1", 0, "a");
  g.Hash("C:\\a2", 0, "a");
  g.Hash("C:\\m1", 0, "c");
  g.Hash("C:\\m2", 0, "d");
  NDuplicateSummary summary;
  std::string json = g.Groups(&summary);
  // Only the a pair is left. m1 and m2 agree in size and fingerprint but not in hash, so they form
  // no group. Within the group a2 (mtime 4) comes before a1 (mtime 5).
  EXPECT_EQ(1, summary.groups);
  EXPECT_NE(std::string::npos, json.find("[{\"path\":\"C:\\\\a2\",\"name\":\"a2\",\"mtime\":4},{\"path\":\"C:\\\\a1\""));
}

TEST(DuplicateTableTest, FullTableKeepsTheLargestAndSaysSo) {
  TableGuard g;
  // Sizes rise from 1000, so f0 is the smallest entry. Filling the last slot drops nothing yet,
  // and the flag stays clear until an entry has to go.
  for (int i = 0; i < kDuplicateSlots; ++i) DuplicateTableAdd(&g.t, ("C:\\f" + std::to_string(i)).c_str(), "f", 1000 + u64(i), 0);
  EXPECT_FALSE(g.t.dropped);
  // 500 bytes is less than any size held, so these newcomers are the ones left out.
  for (int i = 0; i < 3; ++i) DuplicateTableAdd(&g.t, ("C:\\small" + std::to_string(i)).c_str(), "s", 500, 0);
  EXPECT_TRUE(g.t.dropped);
  EXPECT_EQ(nullptr, g.Find("C:\\small0"));
  // 5000 bytes beats the smallest size held, so f0 with its 1000 bytes makes room.
  DuplicateTableAdd(&g.t, "C:\\big", "big", 5000, 0);
  EXPECT_NE(nullptr, g.Find("C:\\big"));
  EXPECT_EQ(nullptr, g.Find("C:\\f0"));

  // 81 pairs: 80 groups are written, and the reply learns that more were left.
  TableGuard p;
  // Each pair has a size of its own, 100 to 180 bytes. That alone keeps the pairs apart, because
  // all slots get the same hash below.
  for (int i = 0; i < 81; ++i)
    for (int k = 0; k < 2; ++k) DuplicateTableAdd(&p.t, ("C:\\p" + std::to_string(i) + "_" + std::to_string(k)).c_str(), "p", 100 + u64(i), 0);
  DuplicateTableMarkSizes(&p.t);
  for (i32 i = 0; i < p.t.count; ++i) memset(p.t.slots[i].sha256, 'e', 64);
  NDuplicateSummary summary;
  p.Groups(&summary);
  EXPECT_EQ(kDuplicateGroups, summary.groups);
  EXPECT_TRUE(summary.groupsCut);
}

// Gives each test a fresh folder. rmdir removes only an empty folder, so whatever a test creates
// must be listed in files_. Write does this itself, while links made directly have to be added by
// hand.
class FileDigestTest : public ::testing::Test {
 protected:
  std::string dir_;
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zp_digest_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    files_.push_back(path);
    return path;
  }
  std::vector<std::string> files_;
};

// Builds repeatable bytes. i * 131 alone would repeat every 256 bytes; adding i >> 9 raises the
// values by one every 512 bytes, so neighbouring 512-byte blocks differ.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. After a
// failure the caller still gets a number and the test goes on.
u64 Fingerprint(const std::string& path, u64 size) {
  u64 fp = 0;
  EXPECT_TRUE(QuickFingerprint(path.c_str(), size, &fp, nullptr, nullptr)) << path;
  return fp;
}

// A failure becomes a text that no 64-digit hash can equal, so a comparison with a real digest
// fails visibly.
std::string Sha(const std::string& path) {
  char hex[65];
  return HashFileSha256(path.c_str(), nullptr, hex) ? std::string(hex) : std::string("<failed>");
}

TEST_F(FileDigestTest, FingerprintSeesTheEdgesAndTheHashSeesEverything) {
  const std::string base = Pattern(20000, 1);
  std::string head = base, middle = base, tail = base;
  // Each variant differs from the base by one bit. With 20000 bytes the edges are 0 to 4095 and
  // 15904 to 19999, so offsets 10 and 19990 fall inside them and 10000 falls between, where only
  // the full hash notices.
  head[10] ^= 1;
  middle[10000] ^= 1;
  tail[19990] ^= 1;
  const std::string a = Write("a", base), b = Write("b", head), c = Write("c", middle), d = Write("d", tail);
  EXPECT_NE(Fingerprint(a, 20000), Fingerprint(b, 20000));
  EXPECT_EQ(Fingerprint(a, 20000), Fingerprint(c, 20000));
  EXPECT_NE(Fingerprint(a, 20000), Fingerprint(d, 20000));
  EXPECT_NE(Sha(a), Sha(c));
  // Sizes around the edges: the tail read starts at 4096 up to 8192 bytes and at size - 4096 beyond.
  for (size_t n : {1u, 4095u, 4096u, 4097u, 8192u, 8193u, 70000u, 1048577u}) {
    std::string bytes = Pattern(n, unsigned(n));
    std::string p = Write("s" + std::to_string(n), bytes);
    u8 digest[32];
    // The expected value is hashed from memory in one call, independently of how the file is read.
    Sha256Digest(bytes.data(), i32(n), digest);
    char want[65];
    // Each call writes two digits and a terminator, which the next call overwrites; the last one
    // lands at want[64].
    for (int i = 0; i < 32; ++i) snprintf(want + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(std::string(want), Sha(p)) << n;
    u64 fp = 0;
    EXPECT_TRUE(QuickFingerprint(p.c_str(), n, &fp, nullptr, nullptr)) << n;
    // A head shorter than the size promised fails.
    if (n < 4095) EXPECT_FALSE(QuickFingerprint(p.c_str(), n + 1, &fp, nullptr, nullptr)) << n;
  }
  EXPECT_EQ("<failed>", Sha(dir_ + "/missing"));
}

TEST_F(FileDigestTest, HashStopsOnCancelAndHardLinksShareAnIdentity) {
  const std::string a = Write("a", Pattern(200000, 3));
  // The flag is raised before the call, so a readable file still gives false.
  volatile i32 cancel = 1;
  char hex[65];
  EXPECT_FALSE(HashFileSha256(a.c_str(), &cancel, hex));
  const std::string b = dir_ + "/b";
  ASSERT_EQ(0, link(a.c_str(), b.c_str()));
  files_.push_back(b);
  NFileIdentity ia = {}, ib = {};
  bool ka = false, kb = false;
  u64 fa = 0, fb = 0;
  ASSERT_TRUE(QuickFingerprint(a.c_str(), 200000, &fa, &ia, &ka));
  ASSERT_TRUE(QuickFingerprint(b.c_str(), 200000, &fb, &ib, &kb));
  EXPECT_TRUE(ka && kb);
  EXPECT_EQ(ia.volume, ib.volume);
  EXPECT_EQ(ia.index, ib.index);

  // A scan that asks the volume once and remembers folders tells the same: the two names share an
  // identity, another file has its own, and a link is still no copy.
  const std::string c = Write("c", Pattern(200000, 3));
  const std::string s = dir_ + "/s";
  ASSERT_EQ(0, symlink(a.c_str(), s.c_str()));
  files_.push_back(s);
  NReadOnlyScan scan;
  ReadOnlyScanInit(&scan);
  NFileIdentity sa = {}, sb = {}, sc = {}, ss = {};
  bool ksa = false, ksb = false, ksc = false, kss = false;
  u64 fs = 0, fc = 0;
  ASSERT_TRUE(QuickFingerprintIn(&scan, a.c_str(), 200000, &fa, &sa, &ksa));
  ASSERT_TRUE(QuickFingerprintIn(&scan, b.c_str(), 200000, &fb, &sb, &ksb));
  ASSERT_TRUE(QuickFingerprintIn(&scan, c.c_str(), 200000, &fc, &sc, &ksc));
  // The link leads to a file that was just fingerprinted with this size, so the refusal is due to
  // the link itself.
  EXPECT_FALSE(QuickFingerprintIn(&scan, s.c_str(), 200000, &fs, &ss, &kss));
  ReadOnlyScanRelease(&scan);
  EXPECT_TRUE(ksa && ksb && ksc);
  EXPECT_EQ(sa.volume, ia.volume);
  EXPECT_EQ(sa.index, ia.index);
  EXPECT_EQ(sb.index, ia.index);
  EXPECT_EQ(sc.volume, ia.volume);
  // c holds the same bytes as a, hence the equal fingerprints, but it is a separate file. Identity
  // tells files apart, not contents.
  EXPECT_NE(sc.index, ia.index);
  EXPECT_EQ(fc, fa);
}

}  // namespace
