#include "NHttpSource.h"

#include "NClasses/NTcpStream.h"

namespace {

i32 TcpSourceRead(NHttpSource* s, void* buffer, i32 capacity, u32 timeoutMs) {
  i32 n = TcpRead(reinterpret_cast<NHttpTcpSource*>(s)->stream, buffer, capacity, timeoutMs);
  return n == -1 ? 0 : n;  // closed without an error is the end of the stream
}

bool TcpSourceWrite(NHttpSource* s, const void* bytes, i32 length) {
  return TcpWriteAll(reinterpret_cast<NHttpTcpSource*>(s)->stream, bytes, length) == length;
}

const NHttpSourceOps kTcpOps = {TcpSourceRead, TcpSourceWrite};

}  // namespace

void HttpTcpSourceInit(NHttpTcpSource* s, NTcpStream* stream) {
  s->base.ops = &kTcpOps;
  s->base.tlsErrors = 0;
  s->stream = stream;
}
