// The checker's side of CtDeclassify: a verdict the library publishes on purpose becomes defined, so
// memcheck does not report the branch on it. Included by exactly one file of each check program; its
// definition takes the place of the library's empty one.
#pragma once
#include "CtCheck.h"
#include "crypto/NCtDeclassify.h"

void CtDeclassify(const void* p, u64 n) { CT_PUBLIC(p, n); }
