// The hardware health report (zp.hwHealth): disks with failure prediction and temperature, display
// adapters, battery, memory and processor. The Windows file gathers the facts; the reply pieces are
// written here, free of OS calls.
#pragma once
#include "DiskHealth.h"

// The report (Windows build only).
NString HardwareHealth();

// text without leading and trailing tabs, line feeds, carriage returns and blanks; empty for null.
NString TrimSpaces(const char* text);
// "%d 小时 %d 分钟", or "%d 天 %d 小时 %d 分钟" from one day on (translated).
NString UptimeText(u64 uptimeMs);

// "[disk,...],\"diskCount\":N" for drives 0 to 7 opened through ops; a drive that cannot be opened is
// left out and the others keep their numbers.
void AppendDiskList(NString* out, const NDiskOps* ops);

struct NGpuInfo {
  NString name;
  NString provider;
  NString driverVersion;
  NString driverDate;
  u64 vramBytes;
};
void AppendGpuJson(NString* out, const NGpuInfo* gpu);
// ",\"battery\":{...}" from the power status fields.
void AppendBatteryJson(NString* out, u8 acLineStatus, u8 batteryFlag, u8 lifePercent);
// ",\"memory\":{...}" from the memory status.
void AppendMemoryJson(NString* out, u64 totalBytes, u64 availBytes, u32 loadPercent);
// ",\"cpu\":{...}}" closing the report.
void AppendCpuJson(NString* out, const char* name, u32 logicalCores, u32 mhz, u64 uptimeMs);
