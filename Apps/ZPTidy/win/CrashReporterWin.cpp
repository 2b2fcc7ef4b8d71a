// Everything that runs at crash time here uses the static buffers below and operating-system calls only:
// the heap, the framework's strings and every lock may be what just broke.
#include <windows.h>
#include <winternl.h>
#include <dbghelp.h>
#include <signal.h>

#include "CrashReporter.h"
#include "CrashText.h"
#include "NClasses/NAppFolders.h"
#include "NClasses/NClock.h"
#include "NClasses/NHeldFolder.h"
#include "NClasses/NLog.h"
#include "NClasses/NPath.h"
#include "SystemLibraries.h"

namespace {

// Signatures of the dbghelp.dll exports that LoadDebugHelp looks up at run time. When the library
// or an export is absent its pointer stays null, and the part of the report that needs it is left
// out.
typedef DWORD(WINAPI* SymSetOptionsFn)(DWORD);
typedef BOOL(WINAPI* SymInitializeFn)(HANDLE, PCSTR, BOOL);
typedef BOOL(WINAPI* SymFromAddrFn)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO);
typedef BOOL(WINAPI* SymGetLineFromAddr64Fn)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64);
typedef BOOL(WINAPI* MiniDumpWriteDumpFn)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// kPathBytes sizes the narrow path buffers in bytes and the wide ones in UTF-16 units; kMaxFrames
// bounds both frame arrays.
enum { kPathBytes = 512, kReportBytes = 16384, kMaxFrames = 48, kModuleBytes = 128 };

char g_appName[64] = "ZephraApp";
// The reporter's folder and its "crashes" folder, opened and checked when the reporter is installed
// (NHeldFolder.h) and held for the life of the process: the files of a crash are created relative to them
// and never through a path, so a link planted in the folder (which any program of the user can write)
// cannot carry a report into another file.
HANDLE g_baseDir = INVALID_HANDLE_VALUE;
HANDLE g_crashesDir = INVALID_HANDLE_VALUE;
// Path text from which the report names are built. The files themselves are created relative to
// g_crashesDir, using only the last segment of those names.
char g_crashDir[kPathBytes];
wchar_t g_crashDirW[kPathBytes];
char g_latestPath[kPathBytes];
wchar_t g_latestPathW[kPathBytes];
char g_reportData[kReportBytes];
CrashBuffer g_report;
char g_logName[kPathBytes];
char g_dmpName[kPathBytes];
wchar_t g_logNameW[kPathBytes];
wchar_t g_dmpNameW[kPathBytes];
// 0 until a handler claims the crash through ClaimCrash, then 1, so that one report at a time owns
// the static buffers. Install sets it back to 0.
volatile LONG g_crashing = 0;
BreadcrumbRing g_ring;

SymSetOptionsFn g_symSetOptions;
SymInitializeFn g_symInitialize;
SymFromAddrFn g_symFromAddr;
SymGetLineFromAddr64Fn g_symGetLine;
MiniDumpWriteDumpFn g_miniDumpWriteDump;
bool g_dbgHelpLoaded;
bool g_symbolsReady;

LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter;
void* g_vectoredHandle;

// Unwinding overwrites the context it works on, so WalkStack uses this copy; the original is still
// needed afterwards for the minidump.
CONTEXT g_walkContext;
void* g_frames[kMaxFrames];
void* g_captured[kMaxFrames];
// SYMBOL_INFO ends in a one-character name array; the 256 extra bytes give the symbol's name room
// to run on.
alignas(8) unsigned char g_symbolBuffer[sizeof(SYMBOL_INFO) + 256];
IMAGEHLP_LINE64 g_line;
char g_module[kModuleBytes];
wchar_t g_moduleW[MAX_PATH];
char g_utf8Scratch[kPathBytes];

// Where one report goes. Each handle may be invalid by itself, and the other outputs are still
// written.
struct Outputs {
  HANDLE latest;
  HANDLE log;
  HANDLE err;  // only when the fault came with exception pointers
};

// A failed conversion leaves the wide copy empty, which CreateReportFile refuses as a name.
void CopyPath(char* dst, wchar_t* dstW, const char* src) {
  CrashCopyField(dst, kPathBytes, src);
  if (MultiByteToWideChar(CP_UTF8, 0, dst, -1, dstW, kPathBytes) <= 0) dstW[0] = 0;
}

// The volatile writes keep the compiler from dropping the loop or turning it into a library call.
void ZeroBytes(void* p, size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// A new file inside the held folder dir, named by the last segment of path: never an existing entry of
// any kind (a link included), never reached through a path.
HANDLE CreateReportFile(HANDLE dir, const wchar_t* path) {
  if (dir == INVALID_HANDLE_VALUE || !path[0]) return INVALID_HANDLE_VALUE;
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  // UNICODE_STRING lengths are in bytes and leave out the null, hence the multiplication below.
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name);
  text.Length = text.MaximumLength = static_cast<USHORT>(lstrlenW(name) * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io = {};
  HANDLE h = nullptr;
  // FILE_CREATE fails when the name is already taken. DELETE access is what later lets NameLatest
  // rename through this handle, and synchronous I/O requires SYNCHRONIZE.
  NTSTATUS status = NtCreateFile(&h, GENERIC_WRITE | DELETE | SYNCHRONIZE, &attributes, &io, nullptr,
                                 FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_CREATE,
                                 FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT,
                                 nullptr, 0);
  return status < 0 ? INVALID_HANDLE_VALUE : h;
}

// Gives the open file the name crash_latest.log in the reporter's folder, replacing the one there (a
// link there is replaced itself, never followed).
void NameLatest(HANDLE file) {
  static const wchar_t kName[] = L"crash_latest.log";
  alignas(8) unsigned char buffer[sizeof(FILE_RENAME_INFO) + sizeof(kName)] = {};
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = g_baseDir;
  // The length leaves out the null: 16 characters make 32 bytes, while the copy below moves 34.
  // The name is relative to RootDirectory, so no path is resolved.
  info->FileNameLength = sizeof(kName) - sizeof(wchar_t);
  CopyMemory(info->FileName, kName, sizeof(kName));
  IO_STATUS_BLOCK io = {};
  NtSetInformationFile(file, &io, info, sizeof(buffer), static_cast<FILE_INFORMATION_CLASS>(10));  // rename
}

// Skips an output that could not be opened; a process without a standard error stream gets a null
// handle there. The write result is ignored, so one failing output does not stop the others.
void WriteTo(HANDLE h, const char* data, i32 length, bool flush) {
  if (h == INVALID_HANDLE_VALUE || !h || length <= 0) return;
  DWORD written = 0;
  WriteFile(h, data, DWORD(length), &written, nullptr);
  if (flush) FlushFileBuffers(h);
}

// Writes what the report gained since *from to every output and flushes the files, so each stage
// survives a fault in the next.
void WriteStage(const Outputs* out, i32* from) {
  // If the header took 900 bytes, *from moves from 0 to 900 and the next stage sends only what
  // follows byte 900.
  const char* data = g_report.data + *from;
  i32 length = g_report.length - *from;
  WriteTo(out->latest, data, length, true);
  WriteTo(out->log, data, length, true);
  WriteTo(out->err, data, length, false);
  *from = g_report.length;
}

// Committed, not a guard page, readable, over every region the range touches.
bool Readable(u64 address, u64 size) {
  // A range that wraps past the top of the address space is refused.
  u64 end = address + size;
  if (end < address) return false;
  while (address < end) {
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info)) return false;
    // 0xEE is the sum of the six protections that allow reading: 0x02, 0x04, 0x08, 0x20, 0x40 and
    // 0x80. No-access (0x01) and execute-only (0x10) pages fail the test.
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) || !(info.Protect & 0xEE)) return false;
    u64 regionEnd = reinterpret_cast<u64>(info.BaseAddress) + info.RegionSize;
    if (regionEnd <= address) return false;
    address = regionEnd;
  }
  return true;
}

// Unwinds from the faulting context, one frame per turn, into g_frames and returns the count. The
// stack may be damaged, so memory is checked with Readable before it is used, and the walk ends at
// the first doubtful frame, keeping those already found.
i32 WalkStack(const CONTEXT* context) {
  g_walkContext = *context;
  CONTEXT* c = &g_walkContext;
  i32 count = 0;
  while (count < kMaxFrames && c->Rip != 0) {
    g_frames[count++] = reinterpret_cast<void*>(c->Rip);
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(c->Rip, &imageBase, nullptr);
    if (!entry) {
      // A leaf function: its return address is at the stack pointer.
      if (c->Rsp < 0x10000 || (c->Rsp & 7) || !Readable(c->Rsp, 8)) break;
      // Does what the function's own return would do: takes the address and moves the stack
      // pointer up by 8.
      c->Rip = *reinterpret_cast<DWORD64*>(c->Rsp);
      c->Rsp += 8;
      continue;
    }
    // A function table entry is three 32-bit values, 12 bytes, and the unwind data starts with a
    // 4-byte header.
    if (!Readable(reinterpret_cast<u64>(entry), 12) || !Readable(imageBase + entry->UnwindData, 4) ||
        !Readable(c->Rsp, 8))
      break;
    DWORD64 before = c->Rsp;
    void* handlerData = nullptr;
    DWORD64 establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, c->Rip, entry, c, &handlerData, &establisher, nullptr);
    // The stack grows downwards, so a caller's stack pointer cannot lie below its callee's; a drop
    // means the chain is broken. An unchanged pointer is let through, and kMaxFrames still ends
    // the loop.
    if (c->Rsp < before) break;
  }
  return count;
}

// The module holding the address: its file's base name (at most 127 bytes, cut on a character boundary)
// and the offset; "<unknown>" and 0 outside any module.
void ModuleOf(u64 address, u64* offset) {
  // The name is left in g_module, which the next call overwrites. A module handle is its load
  // address, so 0x7FF612341500 in a module loaded at 0x7FF612340000 gives offset 0x1500. The
  // look-up leaves the reference count alone, so there is nothing to free.
  HMODULE module = nullptr;
  *offset = 0;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(address), &module) ||
      !module) {
    CrashCopyField(g_module, kModuleBytes, "<unknown>");
    return;
  }
  *offset = address - reinterpret_cast<u64>(module);
  // The limit of 259 keeps the last of the MAX_PATH (260) elements free for the null written
  // below.
  DWORD n = GetModuleFileNameW(module, g_moduleW, 259);
  if (n == 0) {
    CrashCopyField(g_module, kModuleBytes, "<module>");
    return;
  }
  g_moduleW[n < 259 ? n : 259] = 0;
  const wchar_t* base = g_moduleW;
  for (const wchar_t* p = g_moduleW; *p; ++p)
    if (*p == L'\\' || *p == L'/') base = p + 1;
  if (WideCharToMultiByte(CP_UTF8, 0, base, -1, g_utf8Scratch, kPathBytes, nullptr, nullptr) <= 0) {
    CrashCopyField(g_module, kModuleBytes, "<module>");
    return;
  }
  // A longer name is cut at byte 127. If a two-byte character occupies bytes 126 and 127, the cut
  // lands on its second byte (10xxxxxx) and steps back to 126, dropping the character whole.
  i32 cut = 0;
  while (g_utf8Scratch[cut] && cut < kModuleBytes - 1) ++cut;
  if (g_utf8Scratch[cut])
    while (cut > 0 && (static_cast<unsigned char>(g_utf8Scratch[cut]) & 0xC0) == 0x80) --cut;
  CrashCopyField(g_module, cut + 1, g_utf8Scratch);
}

// With null pointers, as for a signal, hasException and hasContext stay 0 and the fields that
// depend on them stay zero.
void FillFacts(CrashFacts* f, EXCEPTION_POINTERS* pointers, const char* reason, const SYSTEMTIME* now) {
  ZeroBytes(f, sizeof *f);
  f->appName = g_appName;
  f->year = now->wYear;
  f->month = now->wMonth;
  f->day = now->wDay;
  f->hour = now->wHour;
  f->minute = now->wMinute;
  f->second = now->wSecond;
  f->processId = GetCurrentProcessId();
  f->threadId = GetCurrentThreadId();
  f->reason = reason;
  const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
  if (record) {
    f->hasException = 1;
    f->code = record->ExceptionCode;
    f->address = reinterpret_cast<u64>(record->ExceptionAddress);
    f->parameterCount = record->NumberParameters;
    // For an access violation the first two parameters are the kind of access and the address
    // touched.
    for (u32 i = 0; i < 2 && i < record->NumberParameters; ++i) f->parameters[i] = record->ExceptionInformation[i];
  }
  const CONTEXT* c = pointers ? pointers->ContextRecord : nullptr;
  if (c) {
    f->hasContext = 1;
    f->rip = c->Rip, f->rsp = c->Rsp, f->rbp = c->Rbp, f->rax = c->Rax, f->rbx = c->Rbx, f->rcx = c->Rcx;
    f->rdx = c->Rdx, f->rsi = c->Rsi, f->rdi = c->Rdi, f->r8 = c->R8, f->r9 = c->R9;
  }
}

// Both names come from the same facts and differ in the extension passed. A name that fails to
// convert becomes empty, and its file is not created.
void BuildFileNames(const CrashFacts* f) {
  CrashBuffer name;
  CrashBufferInit(&name, g_logName, kPathBytes);
  AppendCrashFileName(&name, g_crashDir, f, ".log");
  CrashBufferInit(&name, g_dmpName, kPathBytes);
  AppendCrashFileName(&name, g_crashDir, f, ".dmp");
  if (MultiByteToWideChar(CP_UTF8, 0, g_logName, -1, g_logNameW, kPathBytes) <= 0) g_logNameW[0] = 0;
  if (MultiByteToWideChar(CP_UTF8, 0, g_dmpName, -1, g_dmpNameW, kPathBytes) <= 0) g_dmpNameW[0] = 0;
}

// Chooses between two traces. The walk starts at the fault itself; the capture starts here, inside
// the reporter, and so includes the handler's own frames. A walk of fewer than 4 frames, or none
// because a signal brought no context, gives way to the capture.
i32 CollectFrames(const CONTEXT* context, void*** frames) {
  i32 walked = context ? WalkStack(context) : 0;
  i32 captured = i32(RtlCaptureStackBackTrace(0, kMaxFrames, g_captured, nullptr));
  if (walked >= 4) {
    *frames = g_frames;
    return walked;
  }
  *frames = g_captured;
  return captured;
}

// Needs no debug help library, so it also runs for the severe faults that skip the symbolic trace.
// Offsets within a module stay comparable between runs, whatever address it was loaded at.
void AppendModuleTrace(const CrashFacts* f, void** frames, i32 count) {
  u64 offset = 0;
  if (f->hasException) {
    ModuleOf(f->address, &offset);
    CrashAppend(&g_report, "Fault Mod  : ");
    CrashAppend(&g_report, g_module);
    CrashAppend(&g_report, "+");
    CrashAppendHex(&g_report, offset, 1);
    CrashAppend(&g_report, "\n");
  }
  CrashAppend(&g_report, "Stack Trace (Module + RVA):\n");
  for (i32 i = 0; i < count; ++i) {
    u64 address = reinterpret_cast<u64>(frames[i]);
    ModuleOf(address, &offset);
    AppendFrameLine(&g_report, i, address, g_module, offset);
  }
}

// The caller has checked g_symFromAddr; line look-up is optional and tested per frame. An address
// without a symbol is printed as 16 hex digits.
void AppendSymbolicTrace(void** frames, i32 count) {
  HANDLE process = GetCurrentProcess();
  CrashAppend(&g_report, "\nSymbolic Stack Trace:\n");
  for (i32 i = 0; i < count; ++i) {
    u64 address = reinterpret_cast<u64>(frames[i]);
    CrashAppend(&g_report, "  #");
    CrashAppendTwo(&g_report, u32(i));
    CrashAppend(&g_report, " ");
    ZeroBytes(g_symbolBuffer, sizeof g_symbolBuffer);
    SYMBOL_INFO* symbol = reinterpret_cast<SYMBOL_INFO*>(g_symbolBuffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    // Leaves one of the 256 bytes for the null.
    symbol->MaxNameLen = 255;
    DWORD64 displacement = 0;
    if (g_symFromAddr(process, address, &displacement, symbol)) {
      CrashAppendChars(&g_report, symbol->Name, 256);
      CrashAppend(&g_report, "+");
      CrashAppendHex(&g_report, displacement, 1);
    } else {
      CrashAppendHex(&g_report, address, 16);
    }
    ZeroBytes(&g_line, sizeof g_line);
    g_line.SizeOfStruct = sizeof g_line;
    DWORD lineDisplacement = 0;
    if (g_symGetLine && g_symGetLine(process, address, &lineDisplacement, &g_line) && g_line.FileName) {
      CrashAppend(&g_report, " [");
      CrashAppend(&g_report, g_line.FileName);
      CrashAppend(&g_report, ":");
      CrashAppendDec(&g_report, g_line.LineNumber);
      CrashAppend(&g_report, "]");
    }
    CrashAppend(&g_report, "\n");
  }
}

// The caller has checked that the writer was found and that the name is not empty.
void WriteMiniDump(EXCEPTION_POINTERS* pointers) {
  HANDLE file = CreateReportFile(g_crashesDir, g_dmpNameW);
  if (file == INVALID_HANDLE_VALUE) return;
  MINIDUMP_EXCEPTION_INFORMATION info;
  info.ThreadId = GetCurrentThreadId();
  info.ExceptionPointers = pointers;
  // The exception pointers belong to this process's own address space.
  info.ClientPointers = FALSE;
  g_miniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, nullptr, nullptr);
  FlushFileBuffers(file);
  CloseHandle(file);
}

// Writes the whole report, from the most dependable part to the least: header, module trace,
// symbols, then the minidump. Call it only after ClaimCrash succeeded, since it fills the static
// buffers without a lock. Pointers are null for a signal, and reason is null for an exception.
void WriteCrashReport(EXCEPTION_POINTERS* pointers, const char* reason) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  CrashFacts facts;
  FillFacts(&facts, pointers, reason, &now);
  BuildFileNames(&facts);

  // The latest report is written under a name of this process's own and renamed over crash_latest.log
  // once complete.
  Outputs out = {CreateReportFile(g_baseDir, g_latestPathW), CreateReportFile(g_crashesDir, g_logNameW),
                 INVALID_HANDLE_VALUE};
  if (pointers) out.err = GetStdHandle(STD_ERROR_HANDLE);
  CrashBufferInit(&g_report, g_reportData, kReportBytes);
  i32 written = 0;
  AppendReportHeader(&g_report, &facts, &g_ring);
  WriteStage(&out, &written);

  void** frames = nullptr;
  i32 count = CollectFrames(pointers ? pointers->ContextRecord : nullptr, &frames);
  AppendModuleTrace(&facts, frames, count);
  WriteStage(&out, &written);

  // A broken heap or an exhausted stack cannot carry the symbol look-up or the dump writer.
  bool severe = facts.hasException && (facts.code == kCodeHeapCorruption || facts.code == kCodeStackOverflow);
  if (!severe && g_symbolsReady && g_symFromAddr) AppendSymbolicTrace(frames, count);
  AppendRule(&g_report);
  WriteStage(&out, &written);
  // The rename comes after the last stage, so a fault before this point leaves the previous
  // crash_latest.log in place and the new text under its temporary name.
  if (out.latest != INVALID_HANDLE_VALUE) {
    NameLatest(out.latest);
    CloseHandle(out.latest);
  }
  if (out.log != INVALID_HANDLE_VALUE) CloseHandle(out.log);

  // The text files are already closed here, so a fault in the dump writer costs only the dump.
  if (pointers && !severe && g_miniDumpWriteDump && g_dmpNameW[0]) WriteMiniDump(pointers);
}

// The atomic exchange lets one caller through; a second crashing thread, or a fault inside the
// reporter itself, gets false and writes nothing.
bool ClaimCrash() { return InterlockedCompareExchange(&g_crashing, 1, 0) == 0; }

// Vectored handlers run before any frame-based handler, when an exception may still be caught and
// recovered from, so only these three codes are reported here. The search always goes on; if the
// same exception then reaches TopLevelExceptionFilter, the claim is taken and no second report is
// made.
LONG WINAPI VectoredCrashHandler(EXCEPTION_POINTERS* pointers) {
  DWORD code = pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionCode : 0;
  if ((code == kCodeNoncontinuable || code == kCodeHeapCorruption || code == kCodeStackBufferOverrun) && ClaimCrash())
    WriteCrashReport(pointers, nullptr);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Runs once no handler took the exception. The filter that was there before has the final say;
// without one the process ends.
LONG WINAPI TopLevelExceptionFilter(EXCEPTION_POINTERS* pointers) {
  if (ClaimCrash()) WriteCrashReport(pointers, nullptr);
  return g_previousFilter ? g_previousFilter(pointers) : EXCEPTION_EXECUTE_HANDLER;
}

// OnFatalSignal is installed for four signals only, so the default case is SIGILL.
const char* SignalReason(int signal) {
  switch (signal) {
    case SIGABRT: return "Fatal signal (SIGABRT)";
    case SIGSEGV: return "Fatal signal (SIGSEGV)";
    case SIGFPE: return "Fatal signal (SIGFPE)";
    default: return "Fatal signal (SIGILL)";
  }
}

// The default action is restored before the signal is raised again; otherwise raise would come
// straight back here instead of ending the process.
void OnFatalSignal(int signal) {
  if (ClaimCrash()) WriteCrashReport(nullptr, SignalReason(signal));
  ::signal(signal, SIG_DFL);
  raise(signal);
}

template <typename Fn>
Fn Proc(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Called from Install, so no library has to be loaded while the process is crashing. The library
// is never freed, because the pointers taken from it are used until the end.
void LoadDebugHelp() {
  HMODULE dbghelp = static_cast<HMODULE>(LoadSystemLibrary(L"dbghelp.dll"));
  if (!dbghelp) return;
  g_dbgHelpLoaded = true;
  g_symSetOptions = Proc<SymSetOptionsFn>(dbghelp, "SymSetOptions");
  g_symInitialize = Proc<SymInitializeFn>(dbghelp, "SymInitialize");
  g_symFromAddr = Proc<SymFromAddrFn>(dbghelp, "SymFromAddr");
  g_symGetLine = Proc<SymGetLineFromAddr64Fn>(dbghelp, "SymGetLineFromAddr64");
  g_miniDumpWriteDump = Proc<MiniDumpWriteDumpFn>(dbghelp, "MiniDumpWriteDump");
  // The options go first because SymInitialize, called with TRUE, goes through the loaded modules
  // at once; deferred loading then puts off reading their symbols until an address needs them.
  if (g_symSetOptions) g_symSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
  g_symbolsReady = g_symInitialize && g_symInitialize(GetCurrentProcess(), nullptr, TRUE);
}

// Opens and holds the reporter's folders: "<roaming application data>\<folderName>" (created) or, without
// a folder name, the executable's folder; "crashes" in it (created).
void SetFolders(const char* folderName) {
  NHeldFolder base, crashes;
  HeldFolderInit(&base);
  HeldFolderInit(&crashes);
  u32 error = 0;
  if (folderName && *folderName) {
    NString roaming = AppDataDir();
    NHeldFolder parent;
    HeldFolderInit(&parent);
    error = HeldFolderOpenOwn(&parent, StringData(&roaming));
    if (error == 0) error = HeldFolderOpenFolder(&parent, folderName, kHeldFolderCreate, &base);
    HeldFolderRelease(&parent);
    StringRelease(&roaming);
  } else {
    NString exe = ExeDir();
    error = HeldFolderOpenOwn(&base, StringData(&exe));
    StringRelease(&exe);
  }
  if (error == 0) error = HeldFolderOpenFolder(&base, "crashes", kHeldFolderCreate, &crashes);
  // Handles from an earlier Install are closed before they are replaced.
  if (g_baseDir != INVALID_HANDLE_VALUE) CloseHandle(g_baseDir);
  if (g_crashesDir != INVALID_HANDLE_VALUE) CloseHandle(g_crashesDir);
  g_baseDir = g_crashesDir = INVALID_HANDLE_VALUE;
  // Either both folders are held or neither. The handles are taken out before base and crashes are
  // released below.
  if (error == 0) {
    g_baseDir = FileHandleTake(&base.handle);
    g_crashesDir = FileHandleTake(&crashes.handle);
  }
  NString latest = StringNull();
  // Process 1234 gets crash_latest.1234.tmp, so processes sharing the folder do not collide. It is
  // a bare name, created relative to g_baseDir.
  StringFormat(&latest, "crash_latest.%lu.tmp", static_cast<unsigned long>(GetCurrentProcessId()));
  CopyPath(g_crashDir, g_crashDirW, StringData(&crashes.path));
  CopyPath(g_latestPath, g_latestPathW, StringData(&latest));
  StringRelease(&latest);
  HeldFolderRelease(&crashes);
  HeldFolderRelease(&base);
}

}  // namespace

namespace ZPCrash {

void RecordBreadcrumb(const char* category, const char* key, const char* detail) {
  BreadcrumbRecord(&g_ring, GetCurrentThreadId(), MonotonicMs(), category, key, detail);
}

// The order matters: folders, the empty breadcrumb ring and the claim flag are ready before the
// handlers go in, so a crash right after finds everything it needs. An empty appName keeps the
// default name.
void Install(const char* appName, const char* folderName) {
  if (appName && *appName) CrashCopyField(g_appName, sizeof g_appName, appName);
  SetFolders(folderName);
  BreadcrumbRingReset(&g_ring, MonotonicMs());
  InterlockedExchange(&g_crashing, 0);
  void* frame = nullptr;
  RtlCaptureStackBackTrace(0, 1, &frame, nullptr);
  SetBreadcrumbHook(RecordBreadcrumb);
  RecordBreadcrumb("init", "ZPCrash::Install", g_appName);
  // Keeps 32768 bytes of stack usable after an overflow, so the handlers can still run. It applies
  // to the calling thread only.
  ULONG guarantee = 0x8000;
  SetThreadStackGuarantee(&guarantee);
  LoadDebugHelp();
  // The 1 puts this handler first in the list; the test keeps a repeated Install from registering
  // it twice.
  if (!g_vectoredHandle) g_vectoredHandle = AddVectoredExceptionHandler(1, VectoredCrashHandler);
  g_previousFilter = SetUnhandledExceptionFilter(TopLevelExceptionFilter);
  // After a repeated Install the previous filter is this one; keeping it would make the filter
  // call itself without end.
  if (g_previousFilter == TopLevelExceptionFilter) g_previousFilter = nullptr;
  signal(SIGSEGV, OnFatalSignal);
  signal(SIGABRT, OnFatalSignal);
  signal(SIGFPE, OnFatalSignal);
  signal(SIGILL, OnFatalSignal);
  // A C runtime that installs a filter of its own for its signals must not take the first place.
  LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(TopLevelExceptionFilter);
  // A filter that got in between the two calls is kept as the next one to run.
  if (current && current != TopLevelExceptionFilter) g_previousFilter = current;
}

}  // namespace ZPCrash
