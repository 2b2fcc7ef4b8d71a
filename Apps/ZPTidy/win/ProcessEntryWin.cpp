/*
 * Carries the process from the loader to main and out again. The order matters: import fix-ups and
 * thread-local initialisers come first, then the runtime, the initialisers and the static
 * constructors, and only then are the arguments built and main called.
 */
#include "ProcessEntry.h"

#include <windows.h>
#include <stdio.h>

#include "CommandLine.h"
#include "NClasses/NExitList.h"
#include "NClasses/NInitTable.h"
#include "NClasses/NRuntime.h"

// The C runtime start-up that this entry replaces: import fix-ups, the thread-local initialisers of the
// first thread and the static constructors.
extern "C" void _pei386_runtime_relocator();
extern "C" void __main();
extern "C" const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback;

static volatile i32 g_skipTeardown;

void ProcessEntrySkipTeardown() { AtomicStore(&g_skipTeardown, 1); }

i32 ProcessEntryRun(const wchar16* commandLine, NMainFunction mainFunction) {
  RuntimeInit();
  if (RunInitialisers() != 0) return kExitInitFailed;
  __main();

  const wchar_t* wide = reinterpret_cast<const wchar_t*>(commandLine ? commandLine : u"");
  size_t units = wcslen(wide);
  // The conversion takes an int length; a line too long for one is treated as empty.
  if (units > 0x7FFFFFFE) units = 0;
  HANDLE heap = GetProcessHeap();
  int bytes = units ? WideCharToMultiByte(CP_UTF8, 0, wide, int(units), nullptr, 0, nullptr, nullptr) : 0;
  // An explicit length means the conversion neither counts nor writes a terminator, hence the
  // extra byte.
  char* line = static_cast<char*>(HeapAlloc(heap, 0, size_t(bytes) + 1));
  if (!line) return kExitNoMemory;
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, wide, int(units), line, bytes, nullptr, nullptr);
  line[bytes > 0 ? bytes : 0] = '\0';

  i32 argc = 0;
  i64 textBytes = 0;
  CommandLineMeasure(line, &argc, &textBytes);
  // Pointers and text share one block: two arguments with 8-byte pointers put the text at offset
  // 24, and one free releases both.
  size_t table = (size_t(argc) + 1) * sizeof(char*);
  char** argv = static_cast<char**>(HeapAlloc(heap, 0, table + size_t(textBytes)));
  if (!argv) {
    HeapFree(heap, 0, line);
    return kExitNoMemory;
  }
  CommandLineFill(line, argv, reinterpret_cast<char*>(argv) + table);
  HeapFree(heap, 0, line);

  i32 result = mainFunction(argc, argv);
  // With teardown skipped argv is kept as well, since a thread still running may read it.
  if (!AtomicLoad(&g_skipTeardown)) {
    ExitListRun();
    HeapFree(heap, 0, argv);
  }
  // ExitProcess does not flush the runtime's buffered streams.
  fflush(stdout);
  fflush(stderr);
  return result;
}

void ProcessEntryWith(NMainFunction mainFunction) {
  _pei386_runtime_relocator();
  if (__dyn_tls_init_callback) __dyn_tls_init_callback(GetModuleHandleW(nullptr), DLL_THREAD_ATTACH, nullptr);
  ExitProcess(UINT(ProcessEntryRun(reinterpret_cast<const wchar16*>(GetCommandLineW()), mainFunction)));
}
