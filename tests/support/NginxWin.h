// nginx on 127.0.0.1 for the HTTP tests: a configuration written for the test in a fresh folder (with
// a 1 MiB "big.txt"), "@WWW@" and "@PORT@" in the server blocks replaced by the folder and the port.
#pragma once
#include <string>

#include "UnixServiceWin.h"

struct Nginx {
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
    UnixWriteFile(dir + "/nginx.conf", conf);
    return UnixServiceStart("/usr/sbin/nginx -e " + dir + "/error.log -p " + dir + " -c " + dir + "/nginx.conf", dir,
                            port, &service);
  }
  ~Nginx() {
    UnixServiceStop(&service);
    if (!dir.empty()) UnixRemoveTempDir(dir);
  }
};
