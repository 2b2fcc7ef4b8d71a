// Kept alone in its object file: a program that defines CtDeclassify itself takes precedence over this
// archive member.
#include "crypto/NCtDeclassify.h"

void CtDeclassify(const void*, u64) {}
