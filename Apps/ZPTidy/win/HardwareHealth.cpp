/*
 * Formats hardware facts, handed in as plain values or read through NDiskOps, as consecutive
 * pieces of one JSON object. The pieces depend on each other's punctuation: AppendDiskList and the
 * battery piece end without a comma, and the memory object is left open for AppendCpuJson, which
 * closes it and then the whole report. They must therefore run in the order disks, adapters,
 * battery, memory, processor.
 */
#include "HardwareHealth.h"

#include <string.h>

#include "AppText.h"
#include "ReplyAppend.h"

namespace {
bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

NString TrimSpaces(const char* text) {
  if (!text) return StringNull();
  // Both ends move inward and stop when they meet, so a text of blanks only gives an empty string.
  size_t start = 0, end = strlen(text);
  while (start < end && IsTrimmed(text[start])) ++start;
  while (end > start && IsTrimmed(text[end - 1])) --end;
  return StringFromData(text + start, i32(end - start));
}

NString UptimeText(u64 uptimeMs) {
  u64 s = uptimeMs / 1000;
  // Example: 90061000 ms are 90061 s, giving 1 day, 1 hour and 1 minute; the last second is
  // dropped.
  i32 days = i32(s / 86400), hours = i32((s % 86400) / 3600), minutes = i32((s % 3600) / 60);
  NString out = StringNull();
  // The translations are used as format strings, so each must keep the same number of %d in the
  // same order.
  if (days == 0) StringFormat(&out, AppTranslate("%d 小时 %d 分钟"), hours, minutes);
  else StringFormat(&out, AppTranslate("%d 天 %d 小时 %d 分钟"), days, hours, minutes);
  return out;
}

void AppendDiskList(NString* out, const NDiskOps* ops) {
  StringAppendChar(out, '[');
  i32 count = 0;
  // Drive numbers can have gaps, so a failed read does not end the loop. The separate count places
  // the commas and gives the number of disks written.
  for (i32 i = 0; i < kDiskHealthMaxDrives; ++i) {
    NDiskHealth disk;
    if (ReadDiskHealth(ops, i, &disk)) {
      if (count++ > 0) StringAppendChar(out, ',');
      AppendDiskJson(out, &disk);
    }
    // Also runs after a failed read, so ReadDiskHealth must leave disk in a state that can be
    // released even when it returns false.
    DiskHealthRelease(&disk);
  }
  StringAppendCStr(out, "],");
  AppendJsonI64(out, "\"diskCount\":", count);
}

void AppendGpuJson(NString* out, const NGpuInfo* gpu) {
  StringAppendChar(out, '{');
  AppendJsonText(out, "\"name\":", StringData(&gpu->name));
  StringAppendChar(out, ',');
  AppendJsonText(out, "\"provider\":", StringData(&gpu->provider));
  StringAppendChar(out, ',');
  AppendJsonText(out, "\"driverVersion\":", StringData(&gpu->driverVersion));
  StringAppendChar(out, ',');
  AppendJsonText(out, "\"driverDate\":", StringData(&gpu->driverDate));
  StringAppendChar(out, ',');
  AppendJsonU64(out, "\"vramBytes\":", gpu->vramBytes);
  StringAppendChar(out, ',');
  // Zero stands for no memory size found. The text then says shared system memory, while vramBytes
  // still reports 0.
  if (gpu->vramBytes == 0) AppendJsonText(out, "\"vramText\":", AppTranslate("共享系统内存"));
  else AppendJsonSizeText(out, "\"vramText\":", gpu->vramBytes);
  StringAppendChar(out, '}');
}

void AppendBatteryJson(NString* out, u8 acLineStatus, u8 batteryFlag, u8 lifePercent) {
  // In the Windows battery flag, bit 0x80 means no system battery and 255 means unknown; both
  // count as absent. A flag of 9 (high and charging) counts as present.
  bool present = (batteryFlag & 0x80) == 0 && batteryFlag != 255;
  // Only 1 means mains power; the unknown value 255 reads as not connected.
  bool ac = acLineStatus == 1;
  const char* status = !present ? "台式机交流电源直供电（未检测到内置电池）"
                       : ac     ? "交流电源已连接 · 电池状态正常"
                                : "正在使用电池放电";
  StringAppendCStr(out, ",\"battery\":{");
  AppendJsonBool(out, "\"present\":", present);
  StringAppendChar(out, ',');
  AppendJsonBool(out, "\"acOnline\":", ac);
  StringAppendChar(out, ',');
  // Windows reports 255 for an unknown charge; anything above 100 becomes -1 so that it is not
  // shown as a percentage.
  AppendJsonI64(out, "\"percent\":", lifePercent > 100 ? -1 : lifePercent);
  StringAppendChar(out, ',');
  AppendJsonText(out, "\"statusText\":", AppTranslate(status));
  StringAppendChar(out, '}');
}

void AppendMemoryJson(NString* out, u64 totalBytes, u64 availBytes, u32 loadPercent) {
  // The values are unsigned, so subtracting a larger available figure would wrap to a huge number;
  // that case gives 0.
  u64 used = availBytes < totalBytes ? totalBytes - availBytes : 0;
  StringAppendCStr(out, ",\"memory\":{");
  AppendJsonU64(out, "\"totalBytes\":", totalBytes);
  StringAppendChar(out, ',');
  AppendJsonU64(out, "\"availBytes\":", availBytes);
  StringAppendChar(out, ',');
  AppendJsonU64(out, "\"usedBytes\":", used);
  StringAppendChar(out, ',');
  AppendJsonSizeText(out, "\"totalText\":", totalBytes);
  StringAppendChar(out, ',');
  AppendJsonSizeText(out, "\"availText\":", availBytes);
  StringAppendChar(out, ',');
  AppendJsonSizeText(out, "\"usedText\":", used);
  StringAppendChar(out, ',');
  // The memory object stays open here; the first brace AppendCpuJson writes closes it.
  AppendJsonU64(out, "\"loadPercent\":", loadPercent);
}

void AppendCpuJson(NString* out, const char* name, u32 logicalCores, u32 mhz, u64 uptimeMs) {
  NString trimmed = TrimSpaces(name);
  NString uptime = UptimeText(uptimeMs);
  StringAppendCStr(out, "},\"cpu\":{");
  AppendJsonText(out, "\"name\":", StringData(&trimmed));
  StringAppendChar(out, ',');
  AppendJsonU64(out, "\"logicalCores\":", logicalCores);
  StringAppendChar(out, ',');
  AppendJsonU64(out, "\"mhz\":", mhz);
  StringAppendChar(out, ',');
  AppendJsonText(out, "\"uptimeText\":", StringData(&uptime));
  // One brace ends the processor object, the other the report, so nothing may be appended after
  // this.
  StringAppendCStr(out, "}}");
  StringRelease(&trimmed);
  StringRelease(&uptime);
}
