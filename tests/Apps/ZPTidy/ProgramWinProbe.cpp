// A program for the launcher and process-list tests:
//   ProgramWinProbe exit <code>             ends at once with the code
//   ProgramWinProbe wait <event>            runs until the named event is set (at most 60 s)
//   ProgramWinProbe hold <MiB> <event>      touches that much memory, sets "<event>-ready", then waits
//                                           like "wait"
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include <string>

int main(int argc, char** argv) {
  if (argc >= 3 && !strcmp(argv[1], "exit")) return atoi(argv[2]);
  const char* eventName = nullptr;
  if (argc >= 3 && !strcmp(argv[1], "wait")) eventName = argv[2];
  if (argc >= 4 && !strcmp(argv[1], "hold")) {
    size_t bytes = size_t(atoi(argv[2])) << 20;
    volatile char* block = static_cast<volatile char*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE));
    for (size_t i = 0; block && i < bytes; i += 4096) block[i] = 1;
    eventName = argv[3];
    std::string ready = std::string(eventName) + "-ready";
    HANDLE readyEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready.c_str());
    if (!readyEvent) return 4;
    SetEvent(readyEvent);
    CloseHandle(readyEvent);
  }
  if (!eventName) return 2;
  HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, eventName);
  if (!event) return 3;
  WaitForSingleObject(event, 60000);
  CloseHandle(event);
  return 0;
}
