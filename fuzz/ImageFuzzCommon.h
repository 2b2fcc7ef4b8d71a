// Shared start-up for the image fuzz targets: the runtime once per process.
#pragma once
#include "NClasses/NRuntime.h"

inline void ImageFuzzStart() {
  static bool started = [] {
    RuntimeInitMainThread();
    return true;
  }();
  (void)started;
}
