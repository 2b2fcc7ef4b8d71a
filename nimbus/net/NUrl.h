// Text-level URL machinery: splitting a reference into its five components and joining them again,
// dot-segment removal, reference resolution (for redirect targets), and the IPv4 / IPv6 literal
// parsers. Pure functions: nothing is decoded, lower-cased or validated beyond the grammar.
#pragma once
#include "NClasses/NByteArray.h"
#include "NClasses/NString.h"

struct NUrlParts {
  NString scheme;     // without the colon, case kept; empty: none
  NString authority;  // raw text after "//"
  NString path;
  NString query;      // without "?"
  NString fragment;   // without "#"
  u8 hasAuthority;
  u8 hasQuery;
  u8 hasFragment;
};

void UrlPartsInit(NUrlParts* parts);
void UrlPartsRelease(NUrlParts* parts);
// False only for null arguments; every text splits.
bool SplitUrl(const char* text, NUrlParts* parts);
NString ComposeUrl(const NUrlParts* parts);
NString RemoveDotSegments(const char* path);
NString ResolveUrlReference(const char* base, const char* reference);

// Exactly four decimal parts of 1 to 3 digits, each at most 255; network order (first octet lowest).
u32 ParseIPv4(const char* text);
bool IsIPv4Literal(const char* text);
// 16 bytes in network order, or empty.
NByteArray ParseIPv6(const char* text);
bool IsIPv6Literal(const char* text);
// A host made only of digits, dots and hexadecimal "0x" parts that is no dotted-quad literal
// ("0x7f.1", "2130706433", "127.1"): resolvers read such names as addresses in other notations.
bool LooksLikeOtherIpNotation(const char* host, i32 length);
