// The nameConstraints a CA puts on the certificates below it, for the two name forms a server is reached
// by: dNSName (a name and every name under it) and
// iPAddress (an address with a mask). Permitted subtrees bound each form the CA lists there, excluded
// subtrees forbid what they cover. A constraint in any other form is refused rather than skipped: the
// names it would bound are not checked here. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is one IPv4
// address in an IPv6 spelling that neither kind of subtree bounds: under iPAddress constraints it is
// refused.
#pragma once
#include "NClasses/NTypes.h"

// Name-against-subtree comparisons one chain check may make; a chain that needs more is refused, so
// crafted certificates with thousands of names and subtrees cost a bounded amount of work.
constexpr i32 kNameConstraintBudget = 1 << 18;

// Whether a NameConstraints element (the whole SEQUENCE) is one this code enforces: permitted [0] and/or
// excluded [1] subtrees, at least one of them, each a non-empty list of GeneralSubtree whose base is a
// dNSName (empty, or a host name without a wildcard or leading period) or an iPAddress of 8
// or 32 bytes, with neither minimum nor maximum.
bool NameConstraintsSupported(const u8* constraints, i32 length);

// Whether every dNSName and iPAddress entry of a GeneralNames content (a subjectAltName's list) lies
// within the constraints. Each comparison takes one from *budget; false when it runs out, when the
// constraints are not supported, or when an entry of those forms is malformed (an address of another
// length than 4 or 16 bytes, or a dNSName that DnsNameWellFormed refuses, a wildcard allowed) or is an
// IPv4-mapped address under iPAddress subtrees.
bool NameConstraintsAllowNames(const u8* constraints, i32 constraintsLength, const u8* names, i32 namesLength,
                               i32* budget);

// The constraints of a CA certificate against the subjectAltName of a certificate below it. True when
// the CA has no nameConstraints or the certificate no subjectAltName; false when either does not read.
bool NameConstraintsAllow(const u8* ca, i32 caLength, const u8* cert, i32 certLength, i32* budget);
