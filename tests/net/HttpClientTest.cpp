// The client record without a transport: what it owns is released, and a client identity leaves
// nothing behind once cleared.
#include <gtest/gtest.h>

#include <string.h>

#include "NClasses/NMemory.h"
#include "net/NHttpClient.h"
#include "tls/NTlsClientIdentity.h"

namespace {

void GiveIdentity(NHttpClient* c) {
  NTlsClientIdentity* identity = static_cast<NTlsClientIdentity*>(MemAlloc(sizeof(NTlsClientIdentity)));
  ASSERT_NE(nullptr, identity);
  memset(identity, 0x5A, sizeof(*identity));
  identity->keyType = kClientKeyP256;
  c->clientIdentity = identity;
  c->clientKeyBytes = BytesFromData("chain bytes", 11);
  c->clientIdentityInUse = 1;
}

}  // namespace

// Cleared: the copy is gone and the key bytes and the in-use flag are empty. Destroyed with an identity
// still set: the copy is freed (the leak checker of the sanitizer build sees it otherwise).
TEST(HttpClient, ClientIdentityIsClearedAndFreed) {
  NHttpClient c;
  HttpClientInit(&c, nullptr);
  GiveIdentity(&c);
  ClearClientIdentity(&c);
  EXPECT_EQ(nullptr, c.clientIdentity);
  EXPECT_EQ(0, BytesSize(&c.clientKeyBytes));
  EXPECT_EQ(0, c.clientIdentityInUse);
  ClearClientIdentity(&c);  // nothing left: harmless


  GiveIdentity(&c);
  HttpClientDestroy(&c);
  EXPECT_EQ(nullptr, c.clientIdentity);
}
