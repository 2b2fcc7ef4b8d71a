#include "StandInRuntime.h"

#include <windows.h>

#include "ProbeProcess.h"
#include "UniqueName.h"

namespace {

const wchar_t kKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::wstring Wide(const std::string& s) {
  // With -1 the count includes the NUL: "ab" gives n = 3 and a string of size 2. Empty or
  // unconvertible text gives an empty string.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(size_t(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  return w;
}

std::string ReadAll(const std::string& path) {
  std::string data;
  // Write sharing lets the log be read while another handle still has it open for writing.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return data;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
  CloseHandle(h);
  return data;
}

void WriteAll(const std::string& path, const std::string& data) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, data.data(), DWORD(data.size()), &written, nullptr);
  CloseHandle(h);
}

}  // namespace

StandInRuntime::StandInRuntime(const std::string& program, const std::string& fail, bool register_) {
  // Its turn, however long the holder takes (an abandoned turn is taken too): going ahead without it would
  // change the registration under the holder.
  mutex_ = CreateMutexW(nullptr, FALSE, L"Local\\NimbusStandInRuntime");
  if (mutex_) WaitForSingleObject(mutex_, INFINITE);
  char name[MAX_PATH];
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  WideCharToMultiByte(CP_UTF8, 0, temp, -1, name, MAX_PATH, nullptr, nullptr);
  folder = std::string(name) + UniqueName("nimbus-standin");
  CreateDirectoryW(Wide(folder).c_str(), nullptr);
  logPath = folder + "\\engine.log";
  DeleteFileW(Wide(logPath).c_str());
  SetEnvironmentVariableW(L"NIMBUS_STANDIN_LOG", Wide(logPath).c_str());
  if (!program.empty()) {
    WriteAll(folder + "\\program.txt", program);
    SetEnvironmentVariableW(L"NIMBUS_STANDIN_PROGRAM", Wide(folder + "\\program.txt").c_str());
  } else {
    // Variables set by an earlier object outlive it, so a missing program or switch has to clear
    // its own.
    SetEnvironmentVariableW(L"NIMBUS_STANDIN_PROGRAM", nullptr);
  }
  SetEnvironmentVariableW(L"NIMBUS_STANDIN_FAIL", fail.empty() ? nullptr : Wide(fail).c_str());
  if (!register_) return;
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  std::wstring engineFolder = Wide(TestBinaryDir() + "webview-standin");
  RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(engineFolder.c_str()),
                 DWORD((engineFolder.size() + 1) * sizeof(wchar_t)));
  const wchar_t version[] = L"0.0.1.0";
  RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof version);
  RegCloseKey(key);
  registered_ = true;
}

// The test's own scratch folder holds only plain files (log, program, captures).
static void RemoveScratchFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      // Subfolders are skipped, and one left behind would make RemoveDirectoryW fail and the
      // folder stay.
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + L"\\" + data.cFileName).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

StandInRuntime::~StandInRuntime() {
  RemoveScratchFolder(Wide(folder));
  // This must come before ReleaseMutex, or it could delete the registration of the next holder. A
  // mutex belongs to a thread, so the object has to be destroyed on the thread that made it.
  if (registered_) RegDeleteTreeW(HKEY_CURRENT_USER, kKey), RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
  if (mutex_) {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
}

std::vector<StandInLogEntry> StandInRuntime::Log() const {
  std::vector<StandInLogEntry> entries;
  std::string data = ReadAll(logPath), line;
  for (char c : data) {
    // An entry is added only at its newline, so a last line still being written is left out.
    if (c != '\n') {
      line += c;
      continue;
    }
    StandInLogEntry e;
    size_t space = line.find(' ');
    // The kind runs to the first space; a line without one is all kind, with empty text.
    e.kind = line.substr(0, space);
    std::string raw = space == std::string::npos ? "" : line.substr(space + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        char n = raw[++i];
        // Undoes the escapes: a backslash and n become a newline, and a doubled backslash becomes
        // one. A lone backslash at the end of the line is kept.
        e.text += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
      } else {
        e.text += raw[i];
      }
    }
    entries.push_back(e);
    line.clear();
  }
  return entries;
}

std::vector<std::string> StandInRuntime::Texts(const std::string& kind) const {
  std::vector<std::string> out;
  for (const StandInLogEntry& e : Log())
    if (e.kind == kind) out.push_back(e.text);
  return out;
}

bool StandInRuntime::LogHas(const std::string& kind, const std::string& text) const {
  for (const StandInLogEntry& e : Log())
    if (e.kind == kind && e.text == text) return true;
  return false;
}

bool StandInRuntime::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  DWORD end = GetTickCount() + DWORD(timeoutMs);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    // The signed difference survives the tick counter's wrap. Started at 0xFFFFFFF0 with 100 ms,
    // end is 0x54: at 0xFFFFFFF8 the difference is -92 and the loop goes on, at 0x60 it is 12 and
    // time is up.
    if (LONG(GetTickCount() - end) > 0) return false;
    // Wakes on input or after 5 ms, so conditions that no message announces, such as a new log
    // line, are still polled.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}
