// The long task's progress record seen through the backends' progress table: each write takes the
// progress mutex, so the UI loop's "scan.progress" copy never sees a half-written record.
#pragma once
#include "LongTask.h"
#include "TaskProgress.h"

// A progress table writing into task->progress (task must outlive the table's use).
NTaskProgress LongTaskProgressOf(LongTaskState* task);
