// Sleeping the calling thread.
#pragma once
#include "NTypes.h"

// ms milliseconds; -1 sleeps 0xFFFFFFFE ms and then 1 ms, because passing it on would sleep forever.
void SleepMs(i32 ms);
