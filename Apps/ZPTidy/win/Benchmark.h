// The short benchmark (zp.benchmark, long task 13): about 350 ms of processor work, 300 ms of memory
// copying and 16 MiB written and read back on the data folder's disk, scored and given a tier.
#pragma once
#include "NClasses/NString.h"
#include "TaskProgress.h"

constexpr u32 kBenchDiskBlock = 1 << 20;
constexpr u32 kBenchDiskBlocks = 16;
constexpr u64 kBenchDefaultReadMBs = 800;
constexpr u64 kBenchDefaultWriteMBs = 500;

// The disk test's file, behind a table so a failing or full disk can be shown. write and read succeed
// only when all n bytes moved.
struct NBenchFileOps {
  void* (*create)(const char* path);  // a new file (the Windows build: a name in the data folder), removed
                                      // when closed; null on failure
  bool (*write)(void* file, const void* data, u32 n);
  bool (*flush)(void* file);
  bool (*rewind)(void* file);
  bool (*read)(void* file, void* data, u32 n);
  void (*close)(void* file);
};

const NBenchFileOps* RealBenchFileOps();  // Windows build only

struct NDiskSpeed {
  u64 readMBs;
  u64 writeMBs;
};

// The benchmark with the data folder's file and the machine's processor count (Windows build only).
NString RunBenchmark(NTaskProgress* progress, const volatile i32* cancel);
// The benchmark with its parts given; cores 0 counts as 4.
NString RunBenchmarkWith(const NBenchFileOps* files, const char* diskPath, u32 cores, NTaskProgress* progress,
                         const volatile i32* cancel);

// The disk test: 16 blocks written and flushed, then read back. Any failed or short step, or a file
// that cannot be created, gives the default speeds.
NDiskSpeed RunDiskTest(const NBenchFileOps* files, const char* path);

u32 CpuScore(u64 steps, u64 elapsedMs, u32 cores);
u32 MemScore(u64 mbPerSecond);
u32 DiskScore(NDiskSpeed speed);
u64 MemMBPerSecond(u64 bytes, u64 elapsedMs);
const char* BenchmarkTier(u64 total);  // the Chinese tier text
