#include <windows.h>

#include "Benchmark.h"
#include "DataFolder.h"
#include "NClasses/NPath.h"
#include "NClasses/NUtfConvert.h"

namespace {

// A new file only: whatever already has the name (a link included) is never opened or truncated. The
// system removes the file when its handle closes, so even a crash leaves nothing behind.
void* CreateBenchFile(const char* path) {
  NString text = StringFromCStr(path);
  NWString wide = Utf8ToWide(&text);
  StringRelease(&text);
  HANDLE h = INVALID_HANDLE_VALUE;
  if (WStringLength(&wide) > 0) {
    h = CreateFileW(reinterpret_cast<const wchar_t*>(WStringData(&wide)), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  WStringRelease(&wide);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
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
  NString folder = DataDir();
  NString path = StringLength(&folder) > 0 ? PathJoin(StringData(&folder), "zp_bench_io.tmp") : StringNull();
  NString out = RunBenchmarkWith(RealBenchFileOps(), StringData(&path), info.dwNumberOfProcessors, progress, cancel);
  StringRelease(&path);
  StringRelease(&folder);
  return out;
}
