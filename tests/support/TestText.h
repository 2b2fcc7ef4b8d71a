// Small text helpers shared by the tests.
#pragma once
#include <string>

#include "NClasses/NString.h"

#ifdef _WIN32
#include <windows.h>
#endif

// The text of a string the test owns, releasing the string.
inline std::string Take(NString s) {
  std::string out(StringData(&s), StringLength(&s));
  StringRelease(&s);
  return out;
}

#ifdef _WIN32
// UTF-8 to a Win32 wide string, for calling the system directly in test set-up.
inline std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  return w;
}
#endif
