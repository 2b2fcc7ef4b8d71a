// The page's one-click tools ("zp.sysTool"): "mem_trim" trims every other process's working set and
// records the run in the history; "net_flush" flushes the DNS resolver cache with the system's ipconfig.
#pragma once
#include "NClasses/NString.h"

enum SysToolKind { kSysToolEmpty, kSysToolMemTrim, kSysToolNetFlush, kSysToolUnknown };

// The tool named by id, ASCII case ignored.
SysToolKind SysToolOf(const char* id);
// The translated summary of a trim, at most 255 bytes, never cut inside a character.
NString MemTrimMessage(u32 trimmed, u64 freedBytes, u32 loadBefore, u32 loadAfter, u64 availAfter);
NString MemTrimReply(u32 trimmed, u64 freedBytes, u64 availAfter, u32 loadBefore, u32 loadAfter,
                     const char* message);
NString NetFlushReply(bool flushed);
// The reply for a tool that is empty or unknown; null for a real tool.
const char* SysToolRefusal(SysToolKind kind);

// The reply of zp.sysTool.
NString RunSysTool(const char* toolId);

// How long the DNS flush may take.
constexpr u32 kNetFlushTimeoutMs = 5000;
// Starts the program hidden and waits for it: its exit code, kProgramNotStarted, or kProgramTimedOut
// when it still runs after timeoutMs (it is left running).
constexpr i64 kProgramNotStarted = -1;
constexpr i64 kProgramTimedOut = -2;
i64 RunHiddenProgram(const wchar_t* application, const wchar_t* commandLine, u32 timeoutMs);
