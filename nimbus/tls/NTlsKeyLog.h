// The key log: TLS secrets appended in the NSS key log format to the file that the environment
// variable "SSLKEYLOGFILE" names, read once per process. Off when the variable is unset or empty, and
// off in an elevated process: a standard user's environment reaches it, and the secrets of the
// administrator's connections are not theirs to read. The file is opened without following a link.
#pragma once
#include "NClasses/NFileHandle.h"
#include "NClasses/NString.h"

// Where lines go: the state a read of the variable gave (0 not read yet, 1 on, 2 off) and, while on,
// the file it names. The process keeps one, filled once from the environment; nothing can point it
// elsewhere afterwards.
struct NKeyLogTarget {
  u8 state;
  NString path;
};

// The target a first read of the variable with this value gives: on for a non-empty value in a process
// that is not elevated, else off. True when a value was there but is ignored because of the elevation.
bool KeyLogTargetInit(NKeyLogTarget* target, const char* value, bool elevated);
void KeyLogTargetRelease(NKeyLogTarget* target);
// Formats the line and appends it whole to the target's file (made when missing); false when the target
// is off, the line is refused, or the write fails or falls short. The line is wiped from memory after.
bool KeyLogTargetWrite(const NKeyLogTarget* target, const char* label, const u8 clientRandom[32], const u8* secret,
                       i32 secretLength);

bool KeyLogEnabled();
bool KeyLogWrite(const char* label, const u8 clientRandom[32], const u8* secret, i32 secretLength);
i32 KeyLogFormatLine(const char* label, const u8 clientRandom[32], const u8* secret, i32 secretLength, char* out,
                     i32 capacity);
// Reads the variable once, and says so in the log when an elevated process ignores it; the caller
// holds the key log's mutex.
void KeyLogLoad();
// Opens path for appending, creating a missing file, without following a link: a link at the path, a
// file with a second name (hard link) or any folder link on the way that the system followed refuses the
// open. out must be empty; it holds the file on success.
bool KeyLogOpenFile(const char* path, NFileHandle* out);
void HexLower(const u8* bytes, i32 count, char* out);
