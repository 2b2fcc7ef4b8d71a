#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "ImportPatch.h"
#include "TestResets.h"

// The resolver thread asks the system through getaddrinfo. A scripted lookup stands in for that import:
// it answers with a list of its own, which the matching freeaddrinfo stand-in recognises by its mark and
// frees; every other call goes on to the system.
namespace {

typedef int(WSAAPI* GetAddrInfoFn)(const char*, const char*, const addrinfo*, addrinfo**);
typedef void(WSAAPI* FreeAddrInfoFn)(addrinfo*);

constexpr i32 kMaxScripted = 64;

GetAddrInfoFn g_systemGetAddrInfo;
FreeAddrInfoFn g_systemFreeAddrInfo;
NDnsLookupFn g_script;  // read and written atomically
char g_scriptedMark[] = "scripted";

struct ScriptedList {
  addrinfo items[kMaxScripted];  // first, so that the list's head is the record
  sockaddr_in6 addresses[kMaxScripted];
};

void Fill(addrinfo* item, sockaddr_in6* storage, const NSockAddr* from, const addrinfo* hints) {
  item->ai_socktype = hints ? hints->ai_socktype : SOCK_STREAM;
  item->ai_addr = reinterpret_cast<sockaddr*>(storage);
  if (from->family == 4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(storage);
    v4->sin_family = AF_INET;
    memcpy(&v4->sin_addr, from->address, 4);
    item->ai_family = AF_INET;
    item->ai_addrlen = sizeof(sockaddr_in);
  } else {
    storage->sin6_family = AF_INET6;
    memcpy(&storage->sin6_addr, from->address, 16);
    item->ai_family = AF_INET6;
    item->ai_addrlen = sizeof(sockaddr_in6);
  }
}

int WSAAPI ScriptedGetAddrInfo(const char* host, const char* service, const addrinfo* hints, addrinfo** out) {
  NDnsLookupFn script = __atomic_load_n(&g_script, __ATOMIC_ACQUIRE);
  if (!script) return g_systemGetAddrInfo(host, service, hints, out);
  NSockAddr found[kMaxScripted];
  i32 n = script(host, found, kMaxScripted);
  if (n > kMaxScripted) n = kMaxScripted;
  auto* list = static_cast<ScriptedList*>(calloc(1, sizeof(ScriptedList)));
  i32 kept = 0;
  for (i32 i = 0; list && i < n; ++i) {
    if (found[i].family != 4 && found[i].family != 6) continue;
    Fill(&list->items[kept], &list->addresses[kept], &found[i], hints);
    if (kept > 0) list->items[kept - 1].ai_next = &list->items[kept];
    ++kept;
  }
  if (kept == 0) {
    free(list);
    return list ? EAI_NONAME : EAI_MEMORY;
  }
  list->items[0].ai_canonname = g_scriptedMark;
  *out = list->items;
  return 0;
}

void WSAAPI ScriptedFreeAddrInfo(addrinfo* list) {
  if (list && list->ai_canonname == g_scriptedMark) {
    free(list);
  } else {
    g_systemFreeAddrInfo(list);
  }
}

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_systemGetAddrInfo = reinterpret_cast<GetAddrInfoFn>(
        PatchImport("ws2_32.dll", "getaddrinfo", reinterpret_cast<void*>(ScriptedGetAddrInfo)));
    g_systemFreeAddrInfo = reinterpret_cast<FreeAddrInfoFn>(
        PatchImport("ws2_32.dll", "freeaddrinfo", reinterpret_cast<void*>(ScriptedFreeAddrInfo)));
  });
  // Going on without the stand-ins would send the tests' names to the real resolver.
  if (!g_systemGetAddrInfo || !g_systemFreeAddrInfo) {
    fprintf(stderr, "the scripted name lookup could not be installed\n");
    abort();
  }
}

}  // namespace

void DnsSetLookupForTests(NDnsLookupFn lookup) {
  Install();
  __atomic_store_n(&g_script, lookup, __ATOMIC_RELEASE);
}
