#include "NHttpSource.h"

#include "NClasses/NTcpStream.h"

namespace {

// A stream closed without an error or an end of stream (-1) did not end in order: passed on as it is.
i32 TcpSourceRead(NHttpSource* s, void* buffer, i32 capacity, u32 timeoutMs) {
  return TcpRead(reinterpret_cast<NHttpTcpSource*>(s)->stream, buffer, capacity, timeoutMs);
}

bool TcpSourceWrite(NHttpSource* s, const void* bytes, i32 length) {
  return TcpWriteAll(reinterpret_cast<NHttpTcpSource*>(s)->stream, bytes, length) == length;
}

bool TcpSourceHasInput(NHttpSource* s) { return HttpStreamHasInput(reinterpret_cast<NHttpTcpSource*>(s)->stream); }

const NHttpSourceOps kTcpOps = {TcpSourceRead, TcpSourceWrite, TcpSourceHasInput};

}  // namespace

void HttpTcpSourceInit(NHttpTcpSource* s, NTcpStream* stream) {
  s->base.ops = &kTcpOps;
  s->stream = stream;
}

// The stream keeps reading while nobody waits on it, so what arrived while the loop ran is in its buffer
// or its flags; what arrived since is still in the socket.
bool HttpStreamHasInput(const NTcpStream* s) {
  if (!s || s->closed || s->socket == -1 || s->endOfStream) return true;
  if (s->recvLength > s->recvConsumed) return true;
  return HttpSocketHasInput(s->socket);
}
