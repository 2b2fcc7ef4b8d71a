// The process entry point of ZPTidy.exe: it starts the runtime, runs the initialisers and the static
// constructors, turns the wide command line into UTF-8 arguments and calls main.
#pragma once
#include "NClasses/NTypes.h"

typedef int (*NMainFunction)(int argc, char** argv);

// Exit codes of the entry itself.
constexpr i32 kExitInitFailed = 255;
constexpr i32 kExitNoMemory = 8;

// Everything ProcessEntry does except ending the process: the exit code.
i32 ProcessEntryRun(const wchar16* commandLine, NMainFunction mainFunction);

// Asks ProcessEntryRun not to run the exit list after main: a thread that outlived its wait may still
// use what the list would free. Ending the process stops such threads before anything is torn down.
void ProcessEntrySkipTeardown();

// The loader's entry: fixes up imports, runs the first thread's thread-local initialisers, then
// ProcessEntryRun with the command line, and ends the process with its result. Never returns.
[[noreturn]] void ProcessEntryWith(NMainFunction mainFunction);

// Defined beside main in the executable: ProcessEntryWith(main).
extern "C" void ProcessEntry();
