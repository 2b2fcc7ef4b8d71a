/*
 * Passes a Chinese text to the dictionary and returns its answer.
 */
#include "AppText.h"

#include "NClasses/NDictionary.h"

const char* AppTranslate(const char* chinese) { return Translate(chinese); }
