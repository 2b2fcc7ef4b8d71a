// Marks a value derived from secrets as deliberately public (a validity verdict such as "the scalar is in
// range" or "the shared secret is not zero") before the code branches on it. It does nothing in the
// product; the constant-time check programs define their own version that tells the checker, so that a
// branch on such a verdict is not reported while every other use of the secret still is.
#pragma once
#include "NClasses/NTypes.h"

void CtDeclassify(const void* p, u64 n);
