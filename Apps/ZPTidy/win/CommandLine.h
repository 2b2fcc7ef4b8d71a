// Splitting a command line into arguments by the C runtime's rules, so that argv reads the same as in a
// program started through the ordinary runtime start-up.
#pragma once
#include "NClasses/NTypes.h"

// Counts the arguments of a UTF-8 command line and the bytes their texts need (each with its NUL).
void CommandLineMeasure(const char* line, i32* argc, i64* textBytes);
// Fills argv (argc + 1 pointers, the last null) with texts written into `texts`, which must hold the
// bytes that CommandLineMeasure reported. Returns argc.
i32 CommandLineFill(const char* line, char** argv, char* texts);
