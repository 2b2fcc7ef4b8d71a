// Folder trees for the Windows file benchmarks: made alike for both sides and walked by the bare system
// loop that the program's scans are measured against.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

inline std::string BenchUtf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  return s;
}

inline std::wstring BenchWide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  return w;
}

inline void BenchWriteFile(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD put = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
}

// folders x perFolder one-byte files, root\d<i>\f<j><extension>; returns their paths.
inline std::vector<std::wstring> BenchMakeTree(const std::wstring& root, int folders, int perFolder,
                                               const wchar_t* extension) {
  std::vector<std::wstring> files;
  CreateDirectoryW(root.c_str(), nullptr);
  for (int d = 0; d < folders; ++d) {
    std::wstring dir = root + L"\\d" + std::to_wstring(d);
    CreateDirectoryW(dir.c_str(), nullptr);
    for (int f = 0; f < perFolder; ++f) {
      files.push_back(dir + L"\\f" + std::to_wstring(f) + extension);
      BenchWriteFile(files.back(), "x");
    }
  }
  return files;
}

// Counts the files below dir and their bytes; like the program's walks it does not enter reparse points.
inline void BenchBareWalk(const std::wstring& dir, unsigned long long* files, unsigned long long* bytes) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (fd.cFileName[0] == L'.' && (!fd.cFileName[1] || (fd.cFileName[1] == L'.' && !fd.cFileName[2]))) continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        BenchBareWalk(dir + L"\\" + fd.cFileName, files, bytes);
    } else {
      *files += 1;
      *bytes += (static_cast<unsigned long long>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}
