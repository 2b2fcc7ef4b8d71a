#include "TestServerCertsWin.h"

#include <windows.h>

#include <map>

#include "TestWait.h"
#include "UnixServiceWin.h"

namespace {

std::map<std::string, std::string>& Made() {
  static std::map<std::string, std::string> made;
  return made;
}

// Wine may end the shell's wait before rm has run, so the removal is waited for: a program ending right
// after leaves nothing behind.
void RemoveAll() {
  for (auto& entry : Made()) {
    const std::string& dir = entry.second;
    if (dir.empty()) continue;
    UnixRemoveTempDir(dir);
    PollUntil([&] { return !UnixFileExists(dir + "/done"); });
  }
}

}  // namespace

std::string TestServerCerts(const std::string& leaves, const std::string& set) {
  const std::string key = set + "|" + leaves;
  auto found = Made().find(key);
  if (found != Made().end()) return found->second;
  std::string dir;
  if (UnixFileExists("/usr/bin/openssl")) {
    std::string self = __FILE__;
    std::string script = self.substr(0, self.rfind("/support/")) + "/tls/peers/make-server-certs.sh";
    dir = UnixTempDir("nimbus-certs");
    if (!dir.empty() && !UnixRunScriptUntil("sh '" + script + "' '" + dir + "' " + leaves, dir + "/done")) {
      UnixRemoveTempDir(dir);
      dir.clear();
    }
  }
  if (Made().empty()) atexit(RemoveAll);
  Made()[key] = dir;
  return dir;
}
