// The user's locale name ("en-US", "zh-CN") in ASCII.
#pragma once
#include "NTypes.h"

// Writes up to size - 1 characters and a NUL. False without writing for a null buffer or size < 3; false
// with "en" written when the system gives no name.
bool UserLocaleName(char* buffer, i32 size);
