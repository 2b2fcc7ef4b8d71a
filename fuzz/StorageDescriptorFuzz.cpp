// fuzz-option: link:zptidy_app
// The disk answers of the hardware report on arbitrary bytes: the storage descriptor, the temperature
// descriptor and the failure prediction, read as the report reads them.
#include <stdint.h>
#include <stdlib.h>

#include "DiskHealth.h"
#include "NClasses/NRuntime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = RuntimeInitMainThread();
  (void)started;
  if (size > 1 << 16) return 0;
  NDiskHealth disk;
  DiskHealthInit(&disk, 0);
  ParseStorageDescriptor(data, static_cast<u32>(size), &disk);
  ParseTemperatureDescriptor(data, static_cast<u32>(size), &disk);
  ParsePredictFailure(true, data, static_cast<u32>(size), &disk);
  if (disk.tempC != -1 && (disk.tempC < 1 || disk.tempC > 124)) abort();
  if (disk.critTempC < 0 || disk.critTempC > 149 || disk.warnTempC < 0 || disk.warnTempC > 149) abort();
  if (!disk.bus) abort();
  NString json = StringNull();
  AppendDiskJson(&json, &disk);
  StringRelease(&json);
  DiskHealthRelease(&disk);
  return 0;
}
