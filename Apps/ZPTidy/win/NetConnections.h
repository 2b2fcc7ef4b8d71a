// The open IPv4 TCP and UDP endpoints with their owning processes.
#pragma once
#include "NClasses/NByteArray.h"
#include "NClasses/NString.h"

// The IP helper's two table queries (owner-pid tables, IPv4, sorted); each returns a system error code
// and takes the buffer size in and out, as the system calls do.
typedef u32 (*NNetTableFn)(void* user, void* buffer, u32* size);
struct NNetApi {
  void* user;
  NNetTableFn tcp;  // null: no TCP part
  NNetTableFn udp;  // null: no UDP part
};

// Process names for the rows: (name, path) of a process id.
typedef void (*NNetNameFn)(void* user, u32 pid, NString* name, NString* path);

// Fetches one table: the size first, then the table into a buffer with room to grow; a table that grew
// past that in between is fetched again (a few times) instead of being given up. False, out empty, when the size is 0 or above 0x3FFFFF or
// the fetch fails.
bool FetchNetTable(NNetTableFn fn, void* user, NByteArray* out);
// The reply from the two raw tables (either may be empty): rows read only within the bytes returned.
NString NetConnectionsJson(const NByteArray* tcp, const NByteArray* udp, NNetNameFn names, void* user);

// Windows: the reply of zp.netConnections, from the system's tables or from the given ones.
NString NetConnections();
NString NetConnectionsWith(const NNetApi* api);
