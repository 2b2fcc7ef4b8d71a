#!/usr/bin/python3
"""A hostile HTTP/2 server for the session tests, run once per step.

Arguments: scenario name, then the hex of everything the client has sent so far. The client's bytes go
through a real server-side HTTP/2 state machine (python3-h2), which must accept them and see one request;
then the server's answer (its preface, its ACK, and the scenario's frames, built raw where the attack is
not something the library would send) goes to standard output as hex. Exit code 2: the client's bytes
were refused.
"""
import sys

import h2.config
import h2.connection
import h2.events
import hpack
from hyperframe.frame import (ContinuationFrame, DataFrame, HeadersFrame, PingFrame, PushPromiseFrame,
                              RstStreamFrame, SettingsFrame)


def main():
    scenario, client = sys.argv[1], bytes.fromhex(sys.argv[2] if len(sys.argv) > 2 else "")
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
    conn.initiate_connection()
    try:
        events = conn.receive_data(client)
    except Exception as e:  # the client's frames broke the protocol
        sys.stderr.write("client refused: %r\n" % e)
        return 2
    requests = [e for e in events if isinstance(e, h2.events.RequestReceived)]
    if not requests:
        sys.stderr.write("no request seen\n")
        return 2
    sid = requests[0].stream_id
    out = bytearray(conn.data_to_send())
    enc = hpack.Encoder()

    def headers(fields, end_stream=False, end_headers=True, stream=None):
        f = HeadersFrame(stream or sid)
        f.data = enc.encode(fields)
        f.flags.add("END_HEADERS") if end_headers else None
        if end_stream:
            f.flags.add("END_STREAM")
        return f.serialize()

    def data(payload, end_stream=False, stream=None, pad=0):
        f = DataFrame(stream or sid)
        f.data = payload
        if pad:
            f.flags.add("PADDED")
            f.pad_length = pad
        if end_stream:
            f.flags.add("END_STREAM")
        return f.serialize()

    if scenario == "settings-flood":
        for _ in range(2000):
            out += SettingsFrame(0, settings={SettingsFrame.MAX_CONCURRENT_STREAMS: 100}).serialize()
    elif scenario == "ping-flood":
        for i in range(2000):
            out += PingFrame(0, opaque_data=i.to_bytes(8, "big")).serialize()
    elif scenario == "rst-flood":
        out += headers([(":status", "200")])
        for _ in range(300):
            out += RstStreamFrame(sid, error_code=8).serialize()
    elif scenario == "continuation-flood":
        block = enc.encode([(":status", "200")] + [("x-%d" % i, "v") for i in range(20)])
        first = HeadersFrame(sid)
        first.data = block[:2]
        out += first.serialize()
        rest = block[2:]
        for i in range(20):
            c = ContinuationFrame(sid)
            c.data = rest[i:i + 1] if i < 19 else rest[19:]
            if i == 19:
                c.flags.add("END_HEADERS")
            out += c.serialize()
    elif scenario == "late-data":
        out += headers([(":status", "200"), ("content-length", "2")])
        out += data(b"ok", end_stream=True, pad=5)
        for _ in range(8):  # the stream is closed: these are dropped, but still count against the window
            out += data(b"z" * 16000)
        out += PingFrame(0, opaque_data=b"after!!!").serialize()
    elif scenario == "push":
        promise = PushPromiseFrame(sid, promised_stream_id=2)
        promise.data = enc.encode([(":method", "GET"), (":scheme", "https"), (":authority", "a"), (":path", "/p")])
        promise.flags.add("END_HEADERS")
        out += promise.serialize()
        out += headers([(":status", "200")], stream=2)
        out += data(b"pushed", end_stream=True, stream=2)
        out += headers([(":status", "200")])
        out += data(b"mine", end_stream=True)
    elif scenario == "too-many-fields":
        out += headers([(":status", "200")] + [("x-%d" % i, "v") for i in range(80)], end_stream=True)
    elif scenario == "oversized-frame":
        out += headers([(":status", "200")])
        out += data(b"x" * 20000)  # never announced: above the 16384 default
    else:
        sys.stderr.write("unknown scenario\n")
        return 1
    sys.stdout.write(out.hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
