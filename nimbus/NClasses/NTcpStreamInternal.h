// Shared between the stream's I/O and its connect code.
#pragma once
#include "NTcpStream.h"

// Marks the stream destroyed for the code that runs callbacks: enter before a callback, then check
// `destroyed` (set when the stream went away; the flag is passed on to any outer guard).
struct NTcpGuard {
  NTcpStream* stream;
  u8 destroyed;
  u8* outer;
};

void TcpGuardEnter(NTcpGuard* guard, NTcpStream* stream);
// False when the stream was destroyed (and the outer guard told); otherwise restores the outer guard.
bool TcpGuardLeave(NTcpGuard* guard);

void TcpStreamEvent(i32 socket, i32 events, void* user);
// True when the stream was destroyed by a callback it ran.
bool TcpCloseInternal(NTcpStream* stream);
bool TcpWatch(NTcpStream* stream, i32 interest);
