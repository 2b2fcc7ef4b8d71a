// The entry of ZPTidyUpdateProbe.exe, a build of the cleaner for the end-to-end tests only (never
// shipped). Before main it trusts the CA in "test-ca.pem" beside the executable, so that the update
// checks reach the test server the tests start on the loopback address compiled into this build.
#include "AppMain.h"
#include "NClasses/NAppFolders.h"
#include "ProcessEntry.h"
#include "tls/NTlsVerify.h"
#include "tls/NTrustStore.h"

namespace {

// Wine's chain engine does not know a CA made for one test run; saying "no engine" lets the process
// trust store decide, as on a machine whose CA bundle holds that CA.
i32 NoPlatformChainEngine(const u8* const*, const i32*, i32, const char*) { return -1; }

NTlsChainChecks g_checks;

void TrustTestCa() {
  NTrustStore* store = TrustStoreGet();
  if (!store) return;
  NString path = ExeDir();
  StringAppendCStr(&path, "test-ca.pem");
  const char* paths[] = {StringData(&path)};
  i32 before = store->count;
  TrustStoreLoadBundles(store, paths, 1);
  StringRelease(&path);
  if (store->count == before) return;
  g_checks = *TlsChainChecks();
  g_checks.verifyServerCertChain = NoPlatformChainEngine;
  TlsSetChainChecks(&g_checks);
}

}  // namespace

int main(int argc, char** argv) {
  TrustTestCa();
  return AppMain(argc, argv);
}

extern "C" void ProcessEntry() { ProcessEntryWith(main); }
