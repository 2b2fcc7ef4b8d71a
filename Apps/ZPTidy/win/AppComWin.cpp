/*
 * Enters and leaves a single-threaded COM apartment; S_FALSE also needs its CoUninitialize.
 */
#include <objbase.h>

#include "AppCom.h"

bool AppComEnter() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  return hr == S_OK || hr == S_FALSE;
}

void AppComLeave(bool entered) {
  if (entered) CoUninitialize();
}
