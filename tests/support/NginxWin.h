// nginx on the loopback address for the HTTP tests: a configuration written for the test in a fresh
// folder (with a 1 MiB "big.txt"), "@WWW@" and "@PORT@" in the server blocks replaced by the folder and
// the port. Each "listen 127.0.0.1:<port>" also listens on [::1] where the machine has it, so that a
// proxy or a program that resolves "localhost" itself (to ::1 first, on a stock system) reaches the server.
#pragma once
#include <string>

#include "LoopbackWin.h"
#include "UnixServiceWin.h"

struct Nginx {
  static void AddIpv6Twins(std::string* conf) {
    const std::string v4 = "listen 127.0.0.1:";
    for (size_t at = conf->find(v4); at != std::string::npos; at = conf->find(v4, at)) {
      size_t end = conf->find(';', at);
      if (end == std::string::npos) return;
      std::string twin = "listen [::1]:" + conf->substr(at + v4.size(), end + 1 - at - v4.size()) + " ";
      conf->insert(at, twin);
      at += twin.size() + v4.size();
    }
  }
  UnixService service;
  std::string dir;
  bool Start(const std::string& servers, int port) {
    dir = UnixTempDir("nimbus-nginx");
    if (dir.empty()) return false;
    std::string big(1 << 20, 'b');
    for (size_t i = 0; i < big.size(); i += 61) big[i] = static_cast<char>('a' + (i / 61) % 26);
    UnixWriteFile(dir + "/big.txt", big);
    std::string conf = "worker_processes 1; pid " + dir + "/nginx.pid; error_log " + dir +
                       "/error.log; daemon off;\nevents { worker_connections 64; }\nhttp {\n"
                       "access_log off; client_body_temp_path " + dir + "/t1; proxy_temp_path " + dir +
                       "/t2; fastcgi_temp_path " + dir + "/t3; uwsgi_temp_path " + dir + "/t4; scgi_temp_path " +
                       dir + "/t5;\n" + servers + "}\n";
    for (size_t p; (p = conf.find("@WWW@")) != std::string::npos;) conf.replace(p, 5, dir);
    for (size_t p; (p = conf.find("@PORT@")) != std::string::npos;) conf.replace(p, 6, std::to_string(port));
    if (LoopbackHasIpv6()) AddIpv6Twins(&conf);
    UnixWriteFile(dir + "/nginx.conf", conf);
    return UnixServiceStart("/usr/sbin/nginx -e " + dir + "/error.log -p " + dir + " -c " + dir + "/nginx.conf", dir,
                            port, &service);
  }
  ~Nginx() {
    UnixServiceStop(&service);
    if (!dir.empty()) UnixRemoveTempDir(dir);
  }
};
