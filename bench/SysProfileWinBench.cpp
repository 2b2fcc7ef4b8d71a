// bench-option: link:zptidy_app
// The system profile's collection against its fixed part: one collection of every section waits 150 ms
// between its two processor-time samples, so the baseline is a bare 150 ms sleep and the ratio shows the
// margin the direct queries add. The sections without the CPU sample are timed alone as well. Both sides
// run interleaved over several rounds; each profile is checked for all its sections first.
#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BenchTimer.h"
#include "NClasses/NRuntime.h"
#include "SysProfile.h"

namespace {

void Report(const char* name, std::vector<double> ours, std::vector<double> base) {
  std::sort(ours.begin(), ours.end());
  std::sort(base.begin(), base.end());
  double mo = ours[ours.size() / 2], mb = base[base.size() / 2];
  printf("%-34s ours %8.1f ms [%.1f..%.1f]  sleep %8.1f ms [%.1f..%.1f]  ratio %.2f  (+%.1f ms)\n", name, mo,
         ours.front(), ours.back(), mb, base.front(), base.back(), mb > 0 ? mo / mb : 0.0, mo - mb);
  fflush(stdout);
}

bool HasEverySection(const std::string& json, u32 mask) {
  const char* const keys[] = {"hardware", "os", "cpu", "memory", "storage", "power", "network", "display", "gpu",
                              "process", "security", "thermal", "services", "software", "startup", "meta"};
  for (const char* key : keys) {
    if (!(mask & 0x8) && std::string(key) == "cpu") continue;
    if (json.find(std::string("\"") + key + "\":{") == std::string::npos) {
      fprintf(stderr, "section %s missing\n", key);
      return false;
    }
  }
  return true;
}

bool Collect(u32 mask) {
  NPropBag* bag = CollectSysProfile(mask, true);
  NString json = SysProfileToJson(bag);
  bool ok = bag && HasEverySection(StringData(&json), mask);
  StringRelease(&json);
  PropBagRelease(bag);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  const int rounds = o.smoke ? 1 : 7;
  const u32 withoutCpu = kProfileAllSections & ~0x8u;
  std::vector<double> full, direct, sleep;
  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    if (r % 2 == 0) sleep.push_back(BenchWallMs([] { Sleep(150); }));
    full.push_back(BenchWallMs([&] { ok = Collect(kProfileAllSections) && ok; }));
    direct.push_back(BenchWallMs([&] { ok = Collect(withoutCpu) && ok; }));
    if (r % 2 == 1) sleep.push_back(BenchWallMs([] { Sleep(150); }));
  }
  if (!ok) return 1;
  Report("profile (every section)", full, sleep);
  Report("profile without the CPU sample", direct, sleep);
  return 0;
}
