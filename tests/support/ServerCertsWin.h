// A test CA and "localhost" server leaves made afresh for one test program by
// tests/tls/peers/make-server-certs.sh, in a new folder under /tmp. Nothing of it is kept in the
// repository; the caller removes the folder (UnixRemoveTempDir) when its servers are gone.
#pragma once
#include <string>

// The folder holding ca.pem and <leaf>.pem/<leaf>.key for each leaf named in `leaves` (space separated,
// empty: all of them); empty when openssl is missing or the script did not finish.
std::string MakeServerCerts(const std::string& leaves);
// Removes the folder and waits until it is gone, so that a program ending right after leaves nothing
// behind (Wine may end the shell's wait before rm has run).
void RemoveServerCerts(const std::string& dir);
