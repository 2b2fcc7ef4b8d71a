/*
 * Sleeps the calling thread; negative values other than -1 turn into huge unsigned waits.
 */
#include "NSleep.h"

#include "NOs.h"

void SleepMs(i32 ms) {
  if (ms == -1) {
    OsSleepMs(0xFFFFFFFEu);
    OsSleepMs(1);
    return;
  }
  OsSleepMs(static_cast<u32>(ms));
}
