// The chain checks on a few certificates taken from the input, each behind a two-byte big-endian
// length, against a fixed anchor (bare, with its certificate, and with an input certificate as its
// own), raw key, host and time: any answer but never a crash or a read outside the certificates.
#include <stdint.h>
#include <string.h>

#include "../tests/tls/data/CertFixtures.h"
#include "tls/NChainVerify.h"
#include "tls/NTrustStore.h"

namespace {

const u8 kNow[] = "20300101000000";
const char kHost[] = "chain.example.test";

const NCertFixture* Root() { return FindCertFixture("chain-root"); }

NCertKey FixtureKey(const char* name) {
  NCertKey key;
  memset(&key, 0, sizeof key);
  const NCertFixture* f = FindCertFixture(name);
  if (f) ParseCertKey(f->der, f->length, &key);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const NCertKey anchor = FixtureKey("chain-root");
  static const NCertKey rawKey = FixtureKey("edchain-root");
  const u8* certs[4];
  i32 lens[4];
  i32 count = 0;
  size_t at = 0;
  while (count < 4 && at + 2 <= size) {
    size_t n = static_cast<size_t>(data[at]) << 8 | data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    certs[count] = data + at;
    lens[count] = static_cast<i32>(n);
    ++count;
    at += n;
  }
  if (count == 0) return 0;
  VerifyChain(certs, lens, count, &anchor, nullptr, 0, kHost, sizeof kHost - 1, kNow);
  VerifyEd25519Chain(certs, lens, count, rawKey.ed25519Key, "ed.example.test", 15, kNow);
  // The anchor with its certificate, and the input's last certificate taken as an anchor's own: both are
  // then checked as the chain's top.
  NTrustCert rootCert = {const_cast<u8*>(Root()->der), Root()->length};
  NTrustStore store = {const_cast<NCertKey*>(&anchor), 1, 1, &rootCert};
  VerifyWithTrustStore(&store, certs, lens, count, kHost, sizeof kHost - 1, kNow);
  if (count > 1) VerifyChainToAnchor(certs, lens, count - 1, &anchor, certs[count - 1], lens[count - 1], kNow);
  return 0;
}
