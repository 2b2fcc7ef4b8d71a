// Stand-in for the native test build: no short names exist there.
#include "LongPathName.h"
#include "UserPath.h"

NString NormalizeLongPath(const NString* path) { return NormalizeUserPath(path); }
