// The benchmark's scoring and its disk test, the latter on a file table that can fail at any step.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "Benchmark.h"
#include "TestText.h"

namespace {

// An in-memory file that fails at a chosen call (counted over all calls) or answers short reads.
struct MemFile {
  std::string data;  // the first bytes written
  size_t written = 0;
  size_t pos = 0;
  int calls = 0;
  int failAt = -1;
  bool created = false;
  bool closed = false;
};
MemFile* g_file = nullptr;

bool Step() { return g_file->calls++ != g_file->failAt; }

void* Create(const char*) {
  if (!Step()) return nullptr;
  g_file->created = true;
  return g_file;
}
bool Write(void*, const void* p, u32 n) {
  if (!Step()) return false;
  if (g_file->data.empty()) g_file->data.assign(static_cast<const char*>(p), 64);
  g_file->written += n;
  return true;
}
bool Flush(void*) { return Step(); }
bool Rewind(void*) {
  g_file->pos = 0;
  return Step();
}
bool Read(void*, void* p, u32 n) {
  if (!Step() || g_file->pos + n > g_file->written) return false;
  memset(p, 0, n);
  g_file->pos += n;
  return true;
}
void Close(void*) { g_file->closed = true; }

const NBenchFileOps kMemOps = {Create, Write, Flush, Rewind, Read, Close};

TEST(BenchmarkTest, AnyFailedDiskStepGivesTheDefaultSpeeds) {
  // Calls: create 0, writes 1-16, flush 17, rewind 18, reads 19-34.
  for (int failAt : {0, 1, 9, 16, 17, 18, 19, 34}) {
    MemFile file;
    file.failAt = failAt;
    g_file = &file;
    NDiskSpeed s = RunDiskTest(&kMemOps, "bench.tmp");
    g_file = nullptr;
    EXPECT_EQ(800u, s.readMBs) << failAt;
    EXPECT_EQ(500u, s.writeMBs) << failAt;
    EXPECT_EQ(failAt != 0, file.closed) << failAt;  // a created file is always closed
  }
  MemFile file;
  g_file = &file;
  NDiskSpeed s = RunDiskTest(&kMemOps, "bench.tmp");
  g_file = nullptr;
  EXPECT_EQ(35, file.calls);
  EXPECT_TRUE(file.closed);
  ASSERT_EQ(16u << 20, file.written);
  EXPECT_EQ(char(7), file.data[0]);
  EXPECT_EQ(char(31 + 7), file.data[1]);
  EXPECT_GE(s.readMBs, 1u);
  EXPECT_GE(s.writeMBs, 1u);
}

TEST(BenchmarkTest, ScoresStayInTheirRangesAndTiers) {
  EXPECT_EQ(12000u, CpuScore(0, 350, 8));
  EXPECT_EQ(12000u, CpuScore(1000, 0, 8));
  EXPECT_EQ(950000u, CpuScore(~0ull, 1, 64));
  // 350 ms of 70,000,000 steps on 8 cores: 200 per ms-thousand x (8 x 18 + 72).
  EXPECT_EQ(43200u, CpuScore(70000000, 350, 8));
  EXPECT_EQ(8000u, MemScore(0));
  EXPECT_EQ(80000u, MemScore(10000));
  EXPECT_EQ(450000u, MemScore(1000000));
  EXPECT_EQ(58500u, DiskScore({800, 500}));
  EXPECT_EQ(10000u, DiskScore({1, 1}));
  EXPECT_EQ(450000u, DiskScore({7000, 7000}));
  EXPECT_EQ(2048u, MemMBPerSecond(2ull << 30, 1000));
  struct Tier {
    u64 total;
    const char* tier;
  };
  for (const Tier& t : {Tier{0, "主流均衡性能"}, Tier{179999, "主流均衡性能"}, Tier{180000, "高速办公与多任务"},
                        Tier{349999, "高速办公与多任务"}, Tier{350000, "高性能游戏与创作"},
                        Tier{599999, "高性能游戏与创作"}, Tier{600000, "发烧级旗舰性能"}}) {
    EXPECT_STREQ(t.tier, BenchmarkTier(t.total)) << t.total;
  }
}

struct Recorded {
  std::vector<std::string> events;
};
void Begin(void* u) { static_cast<Recorded*>(u)->events.push_back("begin"); }
void State(void* u, i32 s, i32 p) {
  static_cast<Recorded*>(u)->events.push_back("state " + std::to_string(s) + " " + std::to_string(p));
}
void Current(void* u, const char* t) { static_cast<Recorded*>(u)->events.push_back(t); }

TEST(BenchmarkTest, ACancelledRunStillTestsTheDiskAndReplies) {
  // Cancelled before it starts: no processor block and no memory pass run; the disk cannot be written
  // (the data folder is not writable), so every score is at its floor or default.
  MemFile file;
  file.failAt = 0;
  g_file = &file;
  Recorded recorded;
  NTaskProgress progress = {&recorded, Begin, State, Current, nullptr};
  volatile i32 cancel = 1;
  std::string reply = Take(RunBenchmarkWith(&kMemOps, "x", 0, &progress, &cancel));
  g_file = nullptr;
  EXPECT_EQ(1, file.calls);  // the disk test still ran
  EXPECT_EQ("{\"ok\":true,\"totalScore\":78500,\"cpuScore\":12000,\"memScore\":8000,\"diskScore\":58500,\"cores\":4,"
            "\"memBandwidthText\":\"0.0 GB/s\",\"diskSpeedText\":\"读 800 MB/s · 写 500 MB/s\",\"tier\":\"主流均衡性能\"}",
            reply);
  const std::vector<std::string> want = {"begin", "state 1 10", "正在测试处理器整数与浮点综合算力...",
                                         "state 1 45", "正在测试物理内存高并发吞吐带宽...", "state 1 75",
                                         "正在测试磁盘顺序读写吞吐速度...", "state 2 100"};
  EXPECT_EQ(want, recorded.events);
}

TEST(BenchmarkTest, AFullRunScoresWithinRanges) {
  MemFile file;
  g_file = &file;
  std::string reply = Take(RunBenchmarkWith(&kMemOps, "x", 2, nullptr, nullptr));
  g_file = nullptr;
  EXPECT_TRUE(file.closed);
  auto number = [&](const char* key) {
    size_t at = reply.find(std::string("\"") + key + "\":");
    return at == std::string::npos ? -1 : std::stoll(reply.substr(at + strlen(key) + 3));
  };
  EXPECT_GE(number("cpuScore"), 12000);
  EXPECT_LE(number("cpuScore"), 950000);
  EXPECT_GE(number("memScore"), 8000);
  EXPECT_LE(number("memScore"), 450000);
  EXPECT_GE(number("diskScore"), 10000);
  EXPECT_LE(number("diskScore"), 450000);
  EXPECT_EQ(number("cpuScore") + number("memScore") + number("diskScore"), number("totalScore"));
  EXPECT_EQ(2, number("cores"));
}

}  // namespace
