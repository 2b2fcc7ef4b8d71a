/*
 * Does nothing and answers false, so no later leave is due.
 */
#include "AppCom.h"

bool AppComEnter() { return false; }
void AppComLeave(bool) {}
