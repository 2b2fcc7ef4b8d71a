/*
 * Holds the one process-wide state record, whose flags start at zero.
 */
#include "AppState.h"

AppState g_app;
