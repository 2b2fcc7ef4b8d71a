// The AFD back end of NPoller: one poll request per socket sent to the Windows AFD driver, completions
// collected on an I/O completion port. Internal to the poller.
#pragma once
#include "NPoller.h"

NAfdPoller* AfdPollerCreate();
void AfdPollerDestroy(NAfdPoller* afd);
bool AfdPollerAdd(NAfdPoller* afd, i32 socket, i32 interest, void* cookie);
bool AfdPollerModify(NAfdPoller* afd, i32 socket, i32 interest, void* cookie);
bool AfdPollerRemove(NAfdPoller* afd, i32 socket);
i32 AfdPollerWait(NAfdPoller* afd, NPollEvent* events, i32 capacity, i32 timeoutMs);
i32 AfdPollerSocketCount(const NAfdPoller* afd);
