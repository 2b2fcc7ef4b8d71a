#include "StartupItems.h"

#include <string.h>

void StartupItemInit(NStartupItem* item) {
  memset(item, 0, sizeof *item);
  item->enabled = 1;
}

void StartupItemRelease(NStartupItem* item) {
  StringRelease(&item->name);
  StringRelease(&item->command);
  StringRelease(&item->image);
  StringRelease(&item->location);
  StartupItemInit(item);
}

void CopyStartupItem(NStartupItem* target, const NStartupItem* source) {
  StartupItemRelease(target);
  target->name = StringCopy(&source->name);
  target->command = StringCopy(&source->command);
  target->image = StringCopy(&source->image);
  target->location = StringCopy(&source->location);
  target->source = source->source;
  target->machine = source->machine;
  target->enabled = source->enabled;
}

bool StartupApprovedEnabled(const u8* data, i32 length) { return !data || length <= 0 || (data[0] & 1) == 0; }

void StartupApprovedValue(bool enable, u64 fileTime, u8 out[12]) {
  memset(out, 0, 12);
  out[0] = enable ? 2 : 3;
  if (enable) return;
  for (i32 i = 0; i < 8; ++i) out[4 + i] = static_cast<u8>(fileTime >> (8 * i));
}
