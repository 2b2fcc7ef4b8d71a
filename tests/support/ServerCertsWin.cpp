/*
 * Has a shell script make test certificates in a temporary Unix folder, with the file "done"
 * marking completion, and removes that folder again.
 */
#include <windows.h>

#include "ServerCertsWin.h"

#include "UnixServiceWin.h"

std::string MakeServerCerts(const std::string& leaves) {
  if (!UnixFileExists("/usr/bin/openssl")) return std::string();
  std::string self = __FILE__;
  std::string script = self.substr(0, self.rfind("/support/")) + "/tls/peers/make-server-certs.sh";
  std::string dir = UnixTempDir("nimbus-certs");
  if (dir.empty()) return dir;
  if (UnixRunScriptUntil("sh '" + script + "' '" + dir + "' " + leaves, dir + "/done", 120000)) return dir;
  UnixRemoveTempDir(dir);
  return std::string();
}

void RemoveServerCerts(const std::string& dir) {
  if (dir.empty()) return;
  UnixRemoveTempDir(dir);
  // Waits at most 200 * 50 ms, about 10 seconds, then returns regardless.
  for (int i = 0; i < 200 && UnixFileExists(dir + "/done"); ++i) Sleep(50);
}
