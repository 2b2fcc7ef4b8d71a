// NAltSvcCache: alternative services advertised by origins (Alt-Svc answers), in memory only.
#pragma once
#include "NClasses/NString.h"

constexpr i32 kAltSvcCapacity = 128;
constexpr i32 kAltSvcValuesMax = 16;

struct NAltSvcEntry {
  NString originKey;  // lower-case host ":" port
  NString protocol;
  NString host;  // lower-case
  u16 port;
  u64 expiry;
};

struct NAltSvcCache {
  NAltSvcEntry entries[kAltSvcCapacity];
  i32 count;
};

struct NAltSvcValue {
  NString protocol;
  NString host;
  u16 port;
  u32 maxAge;  // seconds, default 86400
};

void AltSvcCacheInit(NAltSvcCache* cache);
void AltSvcCacheDestroy(NAltSvcCache* cache);
void AltSvcCacheStore(NAltSvcCache* cache, const char* host, u16 port, const char* value, i64 now);
bool AltSvcCacheLookup(const NAltSvcCache* cache, const char* host, u16 port, const char* wanted, NString* protocol,
                       NString* altHost, u16* altPort, i64 now);
// Values are initialised by the call; the caller releases `count` of them (AltSvcValueRelease).
i32 ParseAltSvcHeader(const char* value, NAltSvcValue* out, i32 room, bool* clear);
bool ParseAltSvcValue(const char* text, i32 length, NAltSvcValue* out);
void AltSvcValueRelease(NAltSvcValue* value);
