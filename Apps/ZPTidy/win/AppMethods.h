// The application's bridge methods: names bound to handlers on the web shell, in their fixed order.
// Each handler reads its arguments, answers at once, or hands its reply to the async pool or the long
// task, and reaches the program only through the platform object.
#pragma once
#include "AppPlatform.h"
#include "LongTask.h"
#include "NimbusUI/UIWeb/NWebShell.h"

class NWebShell;

struct AppMethod {
  const char* name;
  NBridgeHandler handler;
};

extern const AppMethod kAppMethods[];
extern const i32 kAppMethodCount;

// Stores the platform object, then registers every method of the table on the shell (when given).
void RegisterAppMethods(NWebShell* shell, AppPlatform* platform);
// The long-task kinds: the backend of each kind, run on the worker thread.
NString RunAppTask(LongTaskState* task);

// Texts of the handlers' refusals and replies (translated when answered).
extern const char kScanBusy[];         // "另一个扫描正在进行": EBUSY of the scans
extern const char kTaskBusy[];         // "另一个任务正在进行": EBUSY of the other tasks
extern const char kNoSelection[];      // "没有勾选任何规则": ENOSEL of zp.cleanExec
extern const char kNoSystemProfile[];  // "这个平台还没有接系统信息采集": zp.sysProfile without a profile

// A flag of the handlers: the string "true", or (numbers allowed) a nonzero number.
bool ArgFlag(const char* args, const char* key, bool numbersAllowed);
