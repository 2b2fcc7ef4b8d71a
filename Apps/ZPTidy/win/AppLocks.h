// The three process-wide locks of the cleaner's files. No operation holds two of them at once.
#pragma once
#include "NClasses/NMutex.h"

NMutex* ExcludeCacheLock();  // the exclusion cache
NMutex* HistoryLock();       // history.jsonl
NMutex* QuarantineLock();    // the quarantine folder
