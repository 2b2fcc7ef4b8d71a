// Expansion of %VARIABLES% in path templates.
#pragma once
#include "NClasses/NString.h"

// The text with its environment variables expanded; empty on failure, and also when the result still
// holds a '%' (a variable that is not defined stays unexpanded, and such a path must never be used).
NString ExpandEnvUtf8(const char* text);
// Null or empty gives empty, else ExpandEnvUtf8.
NString ExpandPathTemplate(const char* text);
