// NCookieJar: the HTTP client's in-memory cookie store (Set-Cookie in, Cookie header out).
#pragma once
#include "NClasses/NString.h"

constexpr i32 kCookieJarCapacity = 400;
constexpr i32 kCookiePerDomainMax = 50;     // a single site cannot push every other site's cookies out
constexpr i32 kCookieNameValueMax = 4096;   // name and value together
constexpr i32 kCookieAttributeMax = 1024;   // a longer attribute value is ignored

struct NCookie {
  NString name;
  NString value;
  NString domain;  // lower case, no leading dot
  NString path;
  i64 expires;  // 0: session cookie
  i64 creation;
  u8 hostOnly;
  u8 secure;
  u8 httpOnly;
};

struct NCookieJar {
  NCookie* cookies;  // kCookieJarCapacity slots, allocated with the first cookie
  i32 count;
  i64 lastCreation;
};

void CookieJarInit(NCookieJar* jar);
void CookieJarDestroy(NCookieJar* jar);
bool CookieJarSetCookie(NCookieJar* jar, const char* setCookie, const char* host, const char* path, bool secure,
                        i64 now);
void CookieHeaderFor(NCookieJar* jar, NString* out, const char* host, const char* path, bool secure, i64 now);
bool ParseCookieDate(const char* text, i32 length, i64* out);
bool DomainMatch(const char* host, const char* domain);
i32 CookieJarFind(const NCookieJar* jar, const NString* name, const NString* domain, const NString* path);
void CookieJarPurgeExpired(NCookieJar* jar, i64 now);
void CookieJarRemoveAt(NCookieJar* jar, i32 index);
i32 CookieJarAllocSlot(NCookieJar* jar);
bool HasPrefixNoCase(const NString* s, const char* prefix);
