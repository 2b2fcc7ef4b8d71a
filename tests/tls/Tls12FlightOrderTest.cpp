// The order of the server's first TLS 1.2 flight, walked over message bytes alone.
#include <gtest/gtest.h>

#include <vector>

#include "tls/NTls12.h"

namespace {

// A flight written as message types: every body is 2 bytes, except ServerHelloDone's of `doneBody`.
std::vector<u8> Flight(std::initializer_list<u8> types, u8 doneBody = 0) {
  std::vector<u8> out;
  for (u8 t : types) {
    u8 n = t == 14 ? doneBody : 2;
    out.insert(out.end(), {t, 0, 0, n});
    out.insert(out.end(), n, 0xAB);
  }
  return out;
}

TEST(Tls12FlightOrder, WalksWholeFlightsAndStopsAtTheFirstMisplacedMessage) {
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    i32 result;
  };
  const Case kCases[] = {
      {"plain", Flight({2, 11, 12, 14}), 1},
      {"with a certificate request", Flight({2, 11, 12, 13, 14}), 1},
      {"not started by ServerHello", Flight({11, 12, 14}), -1},
      {"two ServerHellos", Flight({2, 2, 11, 12, 14}), -1},
      {"no Certificate", Flight({2, 12, 14}), -1},
      {"key exchange before the certificate", Flight({2, 12, 11, 14}), -1},
      {"two key exchanges", Flight({2, 11, 12, 12, 14}), -1},
      {"request before the key exchange", Flight({2, 11, 13, 12, 14}), -1},
      {"two requests", Flight({2, 11, 12, 13, 13, 14}), -1},
      {"done without a key exchange", Flight({2, 11, 14}), -1},
      {"done with a body", Flight({2, 11, 12, 14}, 1), -1},
      {"a TLS 1.3 message", Flight({2, 11, 8, 12, 14}), -1},
      {"cut short", Flight({2, 11, 12}), 0},
  };
  for (const Case& c : kCases) {
    i32 doneAt = 0;
    EXPECT_EQ(TlsWalkServerFlight12(c.bytes.data(), static_cast<i32>(c.bytes.size()), &doneAt), c.result) << c.what;
    if (c.result == 1) {
      EXPECT_EQ(doneAt, static_cast<i32>(c.bytes.size()) - 4) << c.what;
    }
  }
  // A message whose body runs past the bytes held is waited for, not judged.
  std::vector<u8> partial = Flight({2});
  partial.insert(partial.end(), {11, 0, 1, 0, 1});
  i32 doneAt;
  EXPECT_EQ(TlsWalkServerFlight12(partial.data(), static_cast<i32>(partial.size()), &doneAt), 0);
}

}  // namespace
