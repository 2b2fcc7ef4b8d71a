// The reply of an HTTP CONNECT proxy, read without the stream so it can be checked alone.
#include <string.h>

#include "tls/NTlsConn.h"

namespace {

constexpr i32 kReplyBuffer = 1024;

}  // namespace

i32 TlsParseConnectReply(const u8* reply, i32 length, i32* headerEnd) {
  i32 end = -1;
  for (i32 i = 0; i + 4 <= length; ++i) {
    if (memcmp(reply + i, "\r\n\r\n", 4) == 0) {
      end = i;
      break;
    }
  }
  if (end < 0) return length >= kReplyBuffer ? -1 : 0;
  i32 line = end;
  for (i32 i = 0; i + 2 <= end; ++i) {
    if (reply[i] == '\r' && reply[i + 1] == '\n') {
      line = i;
      break;
    }
  }
  if (line < 12 || memcmp(reply, "HTTP/1.", 7) != 0 || (reply[7] != '0' && reply[7] != '1') || reply[8] != ' ')
    return -1;
  i32 at = 9;
  while (at < line && reply[at] == ' ') ++at;
  if (at + 3 > line || memcmp(reply + at, "200", 3) != 0) return -1;
  at += 3;
  if (at < line && reply[at] != ' ' && reply[at] != '\t') return -1;
  *headerEnd = end + 4;
  return 1;
}
