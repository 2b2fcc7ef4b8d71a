// Long (non-8.3) form of a path.
#pragma once
#include "NClasses/NString.h"

// The path through NormalizeUserPath, with its longest existing leading part given its long name form;
// the rest stays as written.
NString NormalizeLongPath(const NString* path);
