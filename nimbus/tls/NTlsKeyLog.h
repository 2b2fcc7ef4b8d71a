// The key log: TLS secrets appended in the NSS key log format to the file that the environment
// variable "SSLKEYLOGFILE" names, read once per process. Off when the variable is unset or empty.
#pragma once
#include "NClasses/NTypes.h"

bool KeyLogEnabled();
bool KeyLogWrite(const char* label, const u8 clientRandom[32], const u8* secret, i32 secretLength);
i32 KeyLogFormatLine(const char* label, const u8 clientRandom[32], const u8* secret, i32 secretLength, char* out,
                     i32 capacity);
// Reads the variable once; the caller holds the key log's mutex.
void KeyLogLoad();
void HexLower(const u8* bytes, i32 count, char* out);
// Sets the state as a first read of the variable with this value would (null or "" turn the log off).
// The process reads the variable itself; tests use this to point the log at a file of their own.
void KeyLogSetPathForTest(const char* path);
