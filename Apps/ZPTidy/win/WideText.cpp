/*
 * Converts wide text to an NString by handing it straight to WideZToUtf8.
 */
#include "DriveInfo.h"
#include "NClasses/NWideText.h"

NString WideToString(const wchar16* text) { return WideZToUtf8(text); }
