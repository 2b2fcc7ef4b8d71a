// Tidying of paths that the user typed or picked.
#pragma once
#include "NClasses/NString.h"

// Leading and trailing blanks, tabs, CR and LF cut; '/' turned into '\'; trailing '\' cut while the text is
// at least four bytes long; a bare drive ("C:") given its separator. Empty stays empty.
NString NormalizeUserPath(const NString* path);
