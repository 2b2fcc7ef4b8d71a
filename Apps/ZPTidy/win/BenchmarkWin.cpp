#include <windows.h>

#include "Benchmark.h"
#include "DataFolder.h"
#include "NClasses/NHeldFolder.h"

namespace {

// A new file in the data folder, created relative to its checked handle (NHeldFolder.h) under name:
// whatever already has the name (a link included) is never opened or truncated, and a link on the way
// is refused. The system removes the file when its handle closes, so even a crash leaves nothing behind.
void* CreateBenchFile(const char* name) {
  NHeldFolder data;
  HeldFolderInit(&data);
  NFileAtTransient file;
  FileAtTransientInit(&file);
  void* h = nullptr;
  if (DataFolderOpen(&data) == 0 && FileAtTransientCreate(&data.handle, name, &file) == 0) {
    h = FileHandleTake(&file.file);
  }
  FileAtTransientRelease(&file);
  HeldFolderRelease(&data);
  return h;
}

bool WriteBench(void* file, const void* data, u32 n) {
  DWORD done = 0;
  return WriteFile(static_cast<HANDLE>(file), data, n, &done, nullptr) && done == n;
}

bool FlushBench(void* file) { return FlushFileBuffers(static_cast<HANDLE>(file)) != FALSE; }

bool RewindBench(void* file) {
  LARGE_INTEGER zero = {};
  return SetFilePointerEx(static_cast<HANDLE>(file), zero, nullptr, FILE_BEGIN) != FALSE;
}

bool ReadBench(void* file, void* data, u32 n) {
  DWORD done = 0;
  return ReadFile(static_cast<HANDLE>(file), data, n, &done, nullptr) && done == n;
}

void CloseBench(void* file) { CloseHandle(static_cast<HANDLE>(file)); }

const NBenchFileOps kRealBenchFileOps = {CreateBenchFile, WriteBench, FlushBench, RewindBench, ReadBench, CloseBench};

}  // namespace

const NBenchFileOps* RealBenchFileOps() { return &kRealBenchFileOps; }

NString RunBenchmark(NTaskProgress* progress, const volatile i32* cancel) {
  SYSTEM_INFO info = {};
  GetNativeSystemInfo(&info);
  return RunBenchmarkWith(RealBenchFileOps(), "zp_bench_io.tmp", info.dwNumberOfProcessors, progress, cancel);
}
