// Runs a check once per CPU path setting: SetCpuFeatureMask hides the named features, so the portable
// code runs on a machine that has them. Features the machine lacks are skipped (their path cannot run).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NClasses/NCpuFeatures.h"

struct CpuPath {
  std::string name;  // e.g. "+aesni-pclmul"
  u32 mask;
};

// Every combination of the given feature bits switched off, as masks over all features.
inline std::vector<CpuPath> CpuPathsOver(std::vector<std::pair<const char*, int>> features) {
  std::vector<CpuPath> paths;
  SetCpuFeatureMask(0xFFFFFFFFu);
  for (u32 combo = 0; combo < (1u << features.size()); ++combo) {
    u32 mask = 0xFFFFFFFFu;
    std::string name;
    bool runnable = true;
    for (size_t i = 0; i < features.size(); ++i) {
      bool on = !((combo >> i) & 1);
      if (on && !HasCpuFeature(features[i].second)) runnable = false;
      if (!on) mask &= ~(1u << features[i].second);
      name += std::string(on ? "+" : "-") + features[i].first;
    }
    if (runnable) paths.push_back({name, mask});
  }
  return paths;
}

// Whether the path leaves the named feature on, so the code chosen by its switch runs.
inline bool CpuPathHas(const CpuPath& path, const char* feature) {
  return path.name.find(std::string("+") + feature) != std::string::npos;
}

struct CpuMaskGuard {
  explicit CpuMaskGuard(u32 mask) { SetCpuFeatureMask(mask); }
  ~CpuMaskGuard() { SetCpuFeatureMask(0xFFFFFFFFu); }
};
