// The portable rules of the toolbox: ordering, parents, image matching and the bounds on returned tables.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "FileLockers.h"
#include "FolderTree.h"
#include "NetConnections.h"
#include "ProcessImage.h"
#include "TestText.h"

namespace {

// A plain prefix comparison is not enough: "C:\App" also begins "C:\Apps\x.exe", so a separator
// has to follow the folder's name. Case and the kind of slash do not matter.
TEST(ToolboxTest, ImagesInsideAFolder) {
  struct Case {
    const char* image;
    const char* folder;
    bool inside;
  } cases[] = {
      {"C:\\Apps\\x.exe", "C:\\App", false}, {"C:\\App\\x.exe", "C:\\App", true},  {"c:/app/x.exe", "C:\\APP", true},
      {"C:\\Apps\\x.exe", "C:\\", true},     {"C:\\App", "C:\\App", false},         {"C:\\App\\x.exe", "", false},
      {"D:\\App\\x.exe", "C:\\App", false},  {"C:\\App\\x.exe", "C:\\App\\", true},
  };
  // The folder may already end in its separator, as "C:\" does. A path equal to the folder is not
  // inside it, and an empty folder contains nothing, though it is a prefix of every path.
  for (const Case& c : cases) EXPECT_EQ(c.inside, ImageInFolder(c.image, c.folder)) << c.image << " in " << c.folder;
}

TEST(ToolboxTest, FolderTreeOrderAndParents) {
  FolderTreeEntry entries[3] = {};
  const char* names[] = {"first", "second", "third"};
  const u64 sizes[] = {3, 5, 5};
  for (int i = 0; i < 3; ++i) {
    // Each entry owns its name from here on. The sort moves the entries about, so the release at
    // the end goes over the array and not over the order of creation.
    entries[i].name = StringFromCStr(names[i]);
    entries[i].sizeBytes = sizes[i];
  }
  SortFolderTreeEntries(entries, 3);
  // Largest first, and equal sizes keep their order: "second" and "third" both have 5 bytes.
  EXPECT_STREQ("second", StringData(&entries[0].name));
  EXPECT_STREQ("third", StringData(&entries[1].name));
  EXPECT_STREQ("first", StringData(&entries[2].name));
  std::string json = Take(FolderTreeJson("R:\\x", "R:\\", entries, 3));
  EXPECT_NE(std::string::npos, json.find("\"totalBytes\":13,\"totalText\":\"13 B\""));
  // The share is taken of the total of the entries: 5 * 100 / 13 = 38.46, shown as 38.
  EXPECT_NE(std::string::npos, json.find("\"sizeBytes\":5,\"sizeText\":\"5 B\",\"fileCount\":0,\"pct\":38}"));
  for (FolderTreeEntry& e : entries) FolderTreeEntryRelease(&e);
  // A parent keeps its trailing separator, and a drive's root has none, which is told by an empty
  // string.
  EXPECT_EQ("C:\\", Take(FolderTreeParent("C:\\Users")));
  EXPECT_EQ("", Take(FolderTreeParent("C:\\")));
  EXPECT_EQ("C:\\Users\\", Take(FolderTreeParent("C:\\Users\\me")));
}

struct SizedTable {
  unsigned size;
  unsigned rc;
  int calls = 0;
};

// Gives only a size and a result code and never writes to the buffer. The call without a buffer
// gets 122, which FetchNetTable has to take as "size given" and not as a failure.
u32 SizeOnly(void* user, void* buffer, u32* size) {
  SizedTable* t = static_cast<SizedTable*>(user);
  t->calls++;
  *size = t->size;
  return buffer ? t->rc : 122;
}

TEST(ToolboxTest, NetTablesOutsideTheirBoundsAreLeftEmpty) {
  struct Case {
    unsigned size;
    unsigned rc;
    bool fetched;
  } cases[] = {{0, 0, false}, {0x400000, 0, false}, {0x3FFFFF, 0, true}, {64, 31, false}, {64, 0, true}};
  // The size must be above 0 and below 0x400000, so 0x3FFFFF is the largest one fetched. With size
  // 64 and code 31 the query works but the fetch fails, and the output must then be empty.
  for (const Case& c : cases) {
    SizedTable t = {c.size, c.rc};
    NByteArray out = BytesEmpty();
    EXPECT_EQ(c.fetched, FetchNetTable(SizeOnly, &t, &out)) << c.size;
    EXPECT_EQ(c.fetched ? c.size : 0u, BytesSize(&out));
    BytesRelease(&out);
  }
  // A table that claims more rows than were returned is read only within its bytes.
  const unsigned char claims[] = {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 127, 0, 0, 1, 0x1F, 0x90};
  // Fourteen bytes: a count of 0xFFFFFFFF and then ten bytes, less than one row of 24. Trusting
  // the count would read far past the end.
  NByteArray tcp = BytesFromData(claims, sizeof claims);
  NByteArray udp = BytesEmpty();
  EXPECT_EQ("{\"supported\":true,\"count\":0,\"listenCount\":0,\"estabCount\":0,\"udpCount\":0,\"items\":[]}",
            Take(NetConnectionsJson(&tcp, &udp, nullptr, nullptr)));
  BytesRelease(&tcp);
}

// A connection table on a busy machine: rows appear at every call, the size query included.
struct ChurningTable {
  unsigned rows;
  unsigned growth;  // rows added before each call answers
};

// Growing before it answers makes each reported size out of date by the next call. A buffer that
// is too small gets the new size and 122.
u32 Churning(void* user, void* buffer, u32* size) {
  ChurningTable* t = static_cast<ChurningTable*>(user);
  t->rows += t->growth;
  unsigned need = 4 + 24 * t->rows;
  if (!buffer || *size < need) {
    *size = need;
    return 122;
  }
  memset(buffer, 0, need);
  memcpy(buffer, &t->rows, 4);
  *size = need;
  return 0;
}

TEST(ToolboxTest, NetTablesThatGrowAtEveryCallAreStillRead) {
  // From 300 rows with a growth of 1, the query reports 301 rows or 7228 bytes, but the next call
  // needs 7252. A buffer of exactly the reported size would always be short, so the fetch must ask
  // for spare room.
  for (unsigned growth : {1u, 20u, 200u}) {
    ChurningTable t = {300, growth};
    NByteArray out = BytesEmpty();
    EXPECT_TRUE(FetchNetTable(Churning, &t, &out)) << growth;
    // The result is cut to what the last call wrote, not left at the size of the room offered.
    EXPECT_EQ(4 + 24 * t.rows, BytesSize(&out)) << growth;
    BytesRelease(&out);
  }
}

struct ListPlan {
  std::vector<unsigned> needs;  // what each call reports as needed
  int calls = 0;
};

u32 PlannedList(void* user, u32, NRmProcess* records, u32 capacity, u32* count, u32* needed) {
  ListPlan* p = static_cast<ListPlan*>(user);
  // Once the plan is used up its last number is repeated, so further calls cannot run past the
  // vector.
  unsigned need = p->needs[std::min<size_t>(p->calls++, p->needs.size() - 1)];
  *needed = need;
  if (need > capacity) {
    *count = 0;
    return 234;
  }
  for (u32 i = 0; i < need; ++i) records[i].pid = 100 + i;
  *count = need;
  return 0;
}

TEST(ToolboxTest, RestartManagerListsAreBounded) {
  NRmProcess out[128];
  struct Case {
    std::vector<unsigned> needs;
    // The output has room for 128 holders. A list that needs more, at the first call or a later
    // one, gives 0 and not a part of it; exactly 128 still fits.
    unsigned stored;
  } cases[] = {{{3}, 3}, {{40, 40}, 40}, {{40, 60, 60}, 60}, {{129}, 0}, {{40, 200}, 0}, {{128, 128}, 128}};
  for (const Case& c : cases) {
    ListPlan plan = {c.needs};
    // Only the list call is filled in: collecting must work without starting, registering or
    // ending. The session number 1 is made up, and PlannedList ignores it.
    NRestartManagerApi api = {&plan, nullptr, nullptr, PlannedList, nullptr};
    EXPECT_EQ(c.stored, CollectRmHolders(&api, 1, out)) << c.needs[0];
  }
}

}  // namespace
