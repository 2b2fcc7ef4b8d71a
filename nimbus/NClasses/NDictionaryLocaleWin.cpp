/*
 * Forwards the locale query, buffer and size unchanged, to UserLocaleName.
 */
#include "NDictionary.h"
#include "NLocale.h"

bool DictionaryLocaleName(char* buffer, i32 size) { return UserLocaleName(buffer, size); }
