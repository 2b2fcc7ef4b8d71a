// The program's main: options, the single-instance rule, the runtime check, the window with the web
// shell, the UI loop and the orderly shutdown.
#pragma once
#include "NClasses/NString.h"

// Exit codes of main.
constexpr int kExitNoWindow = 1;
constexpr int kExitNoRuntime = 2;
constexpr int kExitNoWebView = 3;

int AppMain(int argc, char** argv);
void LoadLanguagePreference();
// The full path of web/index.html beside the executable when it can be opened; empty otherwise.
NString FindIndexHtml();
void OnWebBackendReady(bool ok, void* user);
void OnHostWindowResized(void* user);

extern const char kSingleInstanceMutexName[];  // "Local\Zephra_ZPTidy_SingleInstance_Mutex"
