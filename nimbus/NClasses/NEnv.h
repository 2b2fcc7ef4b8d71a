#pragma once
#include "NTypes.h"

// The value of an environment variable as UTF-8, or null when the name is null or empty, the variable is
// not set or empty, or its value cannot be read or converted. Each value read is kept for the life of
// the process, so the returned text stays valid.
const char* EnvGet(const char* name);
