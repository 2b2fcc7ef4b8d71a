// Prints the arguments the ordinary C runtime made of this program's command line, one per line, each
// as UTF-8 bytes in hex (so that blanks, quotes and empty arguments stay visible).
#include <windows.h>
#include <stdio.h>

struct StartupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob, StartupInfo* info);

int main() {
  int argc = 0;
  wchar_t** argv = nullptr;
  wchar_t** env = nullptr;
  StartupInfo info = {0};
  if (__wgetmainargs(&argc, &argv, &env, 0, &info) != 0) return 2;
  for (int i = 0; i < argc; ++i) {
    char bytes[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, bytes, sizeof bytes, nullptr, nullptr);
    printf("[");
    for (int k = 0; k + 1 < n; ++k) printf("%02x", static_cast<unsigned char>(bytes[k]));
    printf("]\n");
  }
  return 0;
}
