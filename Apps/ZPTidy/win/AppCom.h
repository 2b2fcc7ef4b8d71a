// The COM apartment of a worker or pool thread: single-threaded, as the shell's dialogs need.
#pragma once

// True when the thread entered an apartment and must leave it.
bool AppComEnter();
void AppComLeave(bool entered);
