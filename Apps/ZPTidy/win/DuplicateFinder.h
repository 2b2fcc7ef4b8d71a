// The duplicate-file finder (zp.duplicateScan): files under one folder whose contents are identical,
// in groups with the space all copies but one waste. It deletes nothing. Only files that agree in size
// and in a fingerprint of their first and last 4 KiB are read whole for SHA-256.
#pragma once
#include "NClasses/NString.h"
#include "NClasses/NTreeWalker.h"
#include "TaskProgress.h"

// minimum 0 means 1 MiB; progress and cancel may be null.
NString DuplicateScan(const char* root, u64 minimum, NTaskProgress* progress, const volatile i32* cancel);
bool DuplicateCollectVisit(const NWalkEntry* entry, void* state);
// Bridge entry point: zp.duplicateScan runs as long task kind 7 with the root text and the minimum.
NString ZpDuplicateScanTask(const char* root, i64 minimum, NTaskProgress* progress, const volatile i32* cancel);
