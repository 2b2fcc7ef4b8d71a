// Options of a connection record: the settings digest that keys tickets, strict trust anchors, suites
// and ALPN names. (The record owns a stream, so these run where streams link: the Windows build.)
#include <gtest/gtest.h>

#include <string.h>

#include "tls/NTlsConn.h"
#include "tls/NTlsTickets.h"

namespace {

TEST(TicketSettings, FollowWhatTheConnectionTrusts) {
  NTlsConn a, b;
  TlsConnInit(&a, nullptr);
  TlsConnInit(&b, nullptr);
  EXPECT_EQ(TlsTicketSettings(&a), TlsTicketSettings(&b));
  TlsSetInsecure(&b, true);
  EXPECT_NE(TlsTicketSettings(&a), TlsTicketSettings(&b));
  TlsSetInsecure(&b, false);
  TlsSetUseSystemStore(&b, false);
  EXPECT_NE(TlsTicketSettings(&a), TlsTicketSettings(&b));
  TlsSetUseSystemStore(&b, true);
  const u8 spki[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00, 1, 2, 3, 4, 5, 6, 7, 8,
                     9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  ASSERT_TRUE(TlsAddTrust(&b, spki, sizeof(spki)));
  EXPECT_NE(TlsTicketSettings(&a), TlsTicketSettings(&b));
  TlsConnDestroy(&a);
  TlsConnDestroy(&b);
}

TEST(TlsAddTrust, OnlyStrictlyParsedKeys) {
  NTlsConn conn;
  TlsConnInit(&conn, nullptr);
  const u8 spki[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00, 1, 2, 3, 4, 5, 6, 7, 8,
                     9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  EXPECT_TRUE(TlsAddTrust(&conn, spki, sizeof(spki)));
  EXPECT_TRUE(TlsAddTrust(&conn, spki, sizeof(spki)));  // the same key once
  EXPECT_EQ(conn.trustKeyCount, 1);
  // The key's bytes inside junk (OID and BIT STRING prefix present) are not a key.
  u8 junk[8 + sizeof(spki) + 4] = {1, 2, 3, 4, 5, 6, 7, 8};
  memcpy(junk + 8, spki + 2, sizeof(spki) - 2);
  EXPECT_FALSE(TlsAddTrust(&conn, junk, sizeof(junk)));
  EXPECT_EQ(conn.trustKeyCount, 1);
  EXPECT_FALSE(TlsAddTrust(&conn, nullptr, 4));
  TlsConnDestroy(&conn);
}

TEST(TlsOptions, SuitesAndAlpn) {
  NTlsConn conn;
  TlsConnInit(&conn, nullptr);
  const u16 list[] = {0x1302, 0x1302, 0xC02F, 0x1301};
  ASSERT_TRUE(TlsSetCipherSuites(&conn, list, 4));
  ASSERT_EQ(conn.suiteCount, 2);
  EXPECT_EQ(conn.suites[0], 0x1302);
  EXPECT_EQ(conn.suites[1], 0x1301);
  const u16 none[] = {0xC02F};
  EXPECT_FALSE(TlsSetCipherSuites(&conn, none, 1));
  EXPECT_EQ(conn.suiteCount, 2);
  const char* names[] = {"a", nullptr, "b", "c", "d", "e"};
  TlsSetAlpn(&conn, names, 6);
  EXPECT_EQ(conn.alpnCount, 3);  // the first four entries, the null one skipped
  EXPECT_STREQ(StringData(&conn.alpn[2]), "c");
  TlsConnDestroy(&conn);
}

}  // namespace
