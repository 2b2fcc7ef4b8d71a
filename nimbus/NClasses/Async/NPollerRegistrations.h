// The registration list of the list-based pollers (the WSAPoll fallback and the native stand-in).
#pragma once
#include "NPoller.h"

constexpr i32 kMaxPollRegistrations = 65536;

NFallbackRegistration* FallbackFind(NPoller* p, i32 socket);
// False for a socket already registered, beyond the limit, or when memory runs out.
bool FallbackAdd(NPoller* p, i32 socket, i32 interest, void* cookie);
bool FallbackModify(NPoller* p, i32 socket, i32 interest, void* cookie);
bool FallbackRemove(NPoller* p, i32 socket);
void FallbackFreeAll(NPoller* p);
