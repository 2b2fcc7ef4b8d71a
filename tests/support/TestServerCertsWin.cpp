#include "TestServerCertsWin.h"

#include <map>

#include "UnixServiceWin.h"

std::string TestServerCerts(const std::string& leaves) {
  static std::map<std::string, std::string> made;
  auto found = made.find(leaves);
  if (found != made.end()) return found->second;
  std::string dir;
  if (UnixFileExists("/usr/bin/openssl")) {
    std::string self = __FILE__;
    std::string script = self.substr(0, self.rfind("/support/")) + "/tls/peers/make-server-certs.sh";
    dir = UnixTempDir("nimbus-certs");
    if (!dir.empty() && !UnixRunScriptUntil("sh '" + script + "' '" + dir + "' " + leaves, dir + "/done", 120000))
      dir.clear();
  }
  made[leaves] = dir;
  return dir;
}
