// Writes log lines through the real console sinks so a test can read them back.
#include <string.h>

#include "NClasses/NExitList.h"
#include "NClasses/NLog.h"
#include "NClasses/NRuntime.h"
#include "NClasses/NThreadLocal.h"

int main() {
  RuntimeInitMainThread();
  NLOG_D("NPrintf", "debug lines never appear");
  LogWrite(kLogInfo, "NTest", "C:\\src\\app\\main.cpp", 42, "hello %d", 7);
  LogWrite(kLogWarn, nullptr, "/a/b/file.cpp", -7, "no tag");
  LogWrite(kLogWarn, "", nullptr, 1, "empty tag");
  LogWrite(kLogError, "NErr", "x.cpp", 3, "to stderr");
  static char big[5001];
  memset(big, 'm', 5000);
  LogWrite(kLogInfo, "NBig", "big.cpp", 9, "%s", big);
  // A line logged while this thread is already inside LogWrite is dropped, not deadlocked.
  ThreadLocal()->inLogWrite = 1;
  LogWrite(kLogInfo, "NNested", "n.cpp", 1, "nested");
  ThreadLocal()->inLogWrite = 0;
  LogWrite(kLogFatal, "NEnd", "end.cpp", 5, "done");
  ExitListRun();
  return 0;
}
