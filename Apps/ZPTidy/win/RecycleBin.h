// Moving what the user picked into the Windows Recycle Bin (zp.trash).
#pragma once
#include "NClasses/NString.h"

enum NRecycleOutcome : i32 {
  kRecycleMoved = 0,     // the item is in the Recycle Bin
  kRecycleNotMoved = 1,  // the item is still where it was
  kRecycleDeleted = 2,   // the item is gone but the shell did not put it into the Recycle Bin
};

// The shell move of one file or folder. The shell deletes permanently what it cannot recycle (a drive
// without a Recycle Bin, an item too large for it); such an item is refused before it is deleted, and
// an item reported gone without having reached the Recycle Bin is told apart as deleted. The shell acts
// by path, so the item's folder and every folder above it are held open from the check to the end of the
// move (none can be swapped for a link meanwhile; one that already is a link is refused), the shell is
// given the item's place as the held folder says it is, and the item counts as gone only when that very
// entry is no longer listed in that very folder.
NRecycleOutcome RecycleFileOutcome(const char* path);
// True only when the item was moved into the Recycle Bin.
bool RecycleFile(const char* path);

// The reply of zp.trash for the argument text ({"paths":[...]}, at most 256 entries): every entry passes
// the safety gate and the Recycle Bin rules, is measured and moved; one history line when anything moved.
NString TrashPaths(const char* args);

// Reply texts.
extern const char kTrashMoveFailed[];   // "移入回收站失败 (可能被占用、无权限或所在磁盘未启用回收站)"
extern const char kTrashDeletedInstead[];  // "未能移入回收站, 已被永久删除"
extern const char kTrashSummary[];      // "移入系统回收站"
