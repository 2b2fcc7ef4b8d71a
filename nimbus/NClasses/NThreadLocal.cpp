/*
 * Gives each thread its own block and hands out its address.
 */
#include "NThreadLocal.h"

static thread_local NThreadLocal t_block = {0, 0, 0, -1, {0}, nullptr, nullptr, nullptr, nullptr, 0};

NThreadLocal* ThreadLocal() { return &t_block; }
