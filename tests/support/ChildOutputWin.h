// A child program's output read through pipes, without waiting for the pipes' end: a process the child
// started may hold a write end for as long as it lives (under Wine the desktop process, which the first
// window of a session starts, takes the starting process's pipes with it). What the child wrote is read
// while it runs and once more when it has ended.
#pragma once
#include <windows.h>

#include <string>

// Appends what the pipe holds now to into, without waiting for more.
void ReadWaiting(HANDLE pipe, std::string* into);
// Waits for process to end, reading out (and err, when given) meanwhile and once more at its end.
void WaitReading(HANDLE process, HANDLE out, std::string* outText, HANDLE err = nullptr, std::string* errText = nullptr);
