/*
 * Runs three timed loads in turn (processor, memory, disk), turns each measurement into a clamped
 * score and returns the sum, the parts and a tier as one JSON text. RunBenchmarkWith drives the
 * order and reports progress before each stage. Each stage divides work done by the time from
 * Elapsed, and the scoring functions are pure arithmetic on those figures. The disk stage reaches
 * its file only through the NBenchFileOps table it is given.
 */
#include "Benchmark.h"

#include <string.h>

#include "AppText.h"
#include "ReplyAppend.h"
#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "ReplyText.h"

namespace {

const u64 kCpuMs = 350;
const u64 kMemMs = 300;
// The clock and the cancel flag are read once per block of this many steps, so their cost hardly
// weighs on the result.
const u64 kCpuBlockSteps = 25000;
const u64 kMemBuffer = 32u << 20;

// Returns at least 1, because callers divide by the result and a short step can start and end on
// the same tick.
u64 Elapsed(u64 start) {
  u64 ms = NowMonotonicMs() - start;
  return ms ? ms : 1;
}

u64 Clamp(u64 v, u64 low, u64 high) { return v < low ? low : v > high ? high : v; }

// Steps of the integer and floating-point mix until 350 ms have passed or the task is cancelled.
u64 CpuSteps(const volatile i32* cancel, u64* elapsedMs) {
  u64 state = 0x123456789abcdef0ull;
  double value = 1.000001;
  u64 steps = 0;
  u64 start = NowMonotonicMs();
  for (;;) {
    if (TaskCancelled(cancel)) break;
    for (u64 i = 0; i < kCpuBlockSteps; ++i) {
      state = ((state << 13) | (state >> 51)) ^ state;
      state = state * 0x5851f42d4c957f2dull + 0x14057b7ef767814full;
      value = value * 1.0000001192092896 + 3e-7;
      // Brings the value back to about 1 whenever it passes 10000, so it neither overflows nor
      // leaves the range that the cast to u64 below can hold.
      if (value > 10000) value *= 0.0001;
    }
    steps += kCpuBlockSteps;
    if (NowMonotonicMs() - start >= kCpuMs) break;
  }
  *elapsedMs = Elapsed(start);
  // Keeps the loop's results alive.
  volatile u64 sink = state ^ static_cast<u64>(value);
  (void)sink;
  return steps;
}

u64 MemoryMBPerSecond(const volatile i32* cancel) {
  u64 start = NowMonotonicMs();
  u64* a = static_cast<u64*>(MemAlloc(kMemBuffer));
  u64* b = static_cast<u64*>(MemAlloc(kMemBuffer));
  u64 bytes = 0;
  // If either buffer is missing, bytes stays 0 and the speed comes out as 0, which MemScore lifts
  // to its floor of 8000.
  if (a && b) {
    memset(a, 0x5A, kMemBuffer);
    memset(b, 0xA5, kMemBuffer);
    while (NowMonotonicMs() - start < kMemMs && !TaskCancelled(cancel)) {
      memcpy(b, a, kMemBuffer);
      // Changes one 8-byte word in every 64 bytes, so the next copy carries new data. A round
      // counts as 64 MiB: ten rounds in 320 ms give 640 * 1000 / 320 = 2000 MB/s.
      for (u64 i = 0; i < kMemBuffer / 8; i += 8) a[i] ^= b[i];
      bytes += 2 * kMemBuffer;
    }
  }
  MemFree(a);
  MemFree(b);
  return MemMBPerSecond(bytes, Elapsed(start));
}

void Progress(NTaskProgress* progress, i32 percent, const char* text) {
  ProgressSetState(progress, 1, percent);
  ProgressSetCurrent(progress, AppTranslate(text));
}

}  // namespace

u32 CpuScore(u64 steps, u64 elapsedMs, u32 cores) {
  // With 70,000,000 steps in 350 ms and 8 cores, perMs is 200 and the score is 200 * (8 * 18 + 72)
  // = 43200.
  u64 perMs = steps / (elapsedMs ? elapsedMs : 1) / 1000;
  return u32(Clamp(perMs * (u64(cores) * 18 + 72), 12000, 950000));
}

u64 MemMBPerSecond(u64 bytes, u64 elapsedMs) { return bytes * 1000 / ((elapsedMs ? elapsedMs : 1) * 1048576); }

u32 MemScore(u64 mbPerSecond) { return u32(Clamp(mbPerSecond * 8, 8000, 450000)); }

// The default speeds of 800 and 500 score (800 + 500) * 45 = 58500.
u32 DiskScore(NDiskSpeed speed) { return u32(Clamp((speed.readMBs + speed.writeMBs) * 45, 10000, 450000)); }

const char* BenchmarkTier(u64 total) {
  if (total >= 600000) return "发烧级旗舰性能";
  if (total >= 350000) return "高性能游戏与创作";
  if (total >= 180000) return "高速办公与多任务";
  return "主流均衡性能";
}

NDiskSpeed RunDiskTest(const NBenchFileOps* files, const char* path) {
  NDiskSpeed fallback = {kBenchDefaultReadMBs, kBenchDefaultWriteMBs};
  u8* buffer = static_cast<u8*>(MemAlloc(kBenchDiskBlock));
  if (!buffer) return fallback;
  for (u32 i = 0; i < kBenchDiskBlock; ++i) buffer[i] = static_cast<u8>(i * 31 + 7);
  u64 start = NowMonotonicMs();
  void* file = files->create(path);
  bool ok = file != nullptr;
  // Once ok is false, the remaining steps are skipped up to the close, which still runs for a file
  // that was created.
  for (u32 i = 0; ok && i < kBenchDiskBlocks; ++i) ok = files->write(file, buffer, kBenchDiskBlock);
  ok = ok && files->flush(file);
  NDiskSpeed speed = fallback;
  // 16000 is 16 blocks of 1 MiB times 1000 ms, so it must change with the block size or count. 16
  // MiB written and flushed in 20 ms give 800 MB/s.
  if (ok) speed.writeMBs = 16000 / Elapsed(start);
  ok = ok && files->rewind(file);
  start = NowMonotonicMs();
  for (u32 i = 0; ok && i < kBenchDiskBlocks; ++i) ok = files->read(file, buffer, kBenchDiskBlock);
  if (ok) speed.readMBs = 16000 / Elapsed(start);
  if (file) files->close(file);
  MemFree(buffer);
  // A disk that failed any step has no speed worth reporting: both fall back together.
  return ok ? speed : fallback;
}

NString RunBenchmarkWith(const NBenchFileOps* files, const char* diskPath, u32 cores, NTaskProgress* progress,
                         const volatile i32* cancel) {
  if (cores == 0) cores = 4;
  ProgressBegin(progress);
  Progress(progress, 10, "正在测试处理器整数与浮点综合算力...");
  u64 cpuMs = 1;
  u64 steps = CpuSteps(cancel, &cpuMs);
  u32 cpuScore = CpuScore(steps, cpuMs, cores);
  Progress(progress, 45, "正在测试物理内存高并发吞吐带宽...");
  u64 memMBs = MemoryMBPerSecond(cancel);
  u32 memScore = MemScore(memMBs);
  Progress(progress, 75, "正在测试磁盘顺序读写吞吐速度...");
  NDiskSpeed disk = RunDiskTest(files, diskPath);
  u32 diskScore = DiskScore(disk);
  u64 total = u64(cpuScore) + memScore + diskScore;
  ProgressSetState(progress, 2, 100);

  NString out = StringFromCStr("{\"ok\":true,");
  AppendJsonU64(&out, "\"totalScore\":", total);
  StringAppendChar(&out, ',');
  AppendJsonU64(&out, "\"cpuScore\":", cpuScore);
  StringAppendChar(&out, ',');
  AppendJsonU64(&out, "\"memScore\":", memScore);
  StringAppendChar(&out, ',');
  AppendJsonU64(&out, "\"diskScore\":", diskScore);
  StringAppendChar(&out, ',');
  AppendJsonU64(&out, "\"cores\":", cores);
  StringAppendChar(&out, ',');
  NString text = StringNull();
  StringFormat(&text, "%.1f GB/s", double(memMBs) / 1024.0);
  AppendJsonText(&out, "\"memBandwidthText\":", StringData(&text));
  StringAppendChar(&out, ',');
  // A translation of this format must keep both %llu fields, read speed first, or the arguments no
  // longer match.
  StringFormat(&text, AppTranslate("读 %llu MB/s · 写 %llu MB/s"), static_cast<unsigned long long>(disk.readMBs),
               static_cast<unsigned long long>(disk.writeMBs));
  AppendJsonText(&out, "\"diskSpeedText\":", StringData(&text));
  StringAppendChar(&out, ',');
  AppendJsonText(&out, "\"tier\":", AppTranslate(BenchmarkTier(total)));
  StringAppendChar(&out, '}');
  StringRelease(&text);
  return out;
}
