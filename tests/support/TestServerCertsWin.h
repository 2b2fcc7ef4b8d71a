// Certificates for the TLS servers the tests start on 127.0.0.1: a test CA and "localhost" leaves made
// afresh per run by tests/tls/peers/make-server-certs.sh in a folder under /tmp.
#pragma once
#include <string>

// The folder holding ca.pem and <leaf>.pem/.key for each leaf named in `leaves` (space-separated), made
// on the first call for those leaves and kept for the rest of the program, then removed when it ends;
// empty when openssl is missing or the script failed. Each `set` name has CAs of its own, so a set one
// test trusts more widely (as a system root) is never the one another test expects to be refused.
std::string TestServerCerts(const std::string& leaves, const std::string& set = std::string());
