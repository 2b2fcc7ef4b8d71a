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

// A flag of the handlers: the string "true", or (numbers allowed) a nonzero number.
bool ArgFlag(const char* args, const char* key, bool numbersAllowed);
