#!/usr/bin/python3
"""A hostile HTTPS server for the client's wire tests: answers that come unasked, bodies cut without
close_notify, and a record that arrives one byte at a time.

Arguments: TLS port, control port, certificate file, key file. The TLS side speaks HTTP/1.1, or HTTP/2
when the client offers "h2" (python3-h2); the request path picks the behaviour. TLS runs over memory
BIOs, so the script decides when every encrypted byte goes out.

The control port orders steps that the test must see happen: a client connects, sends one line and
waits for "done". "go" lets the TLS connection that waits for it take its next step (send the stray
answer, or reset), and "done" comes once that step is on the wire.
"""
import queue
import socket
import ssl
import struct
import sys
import threading
import time

import h2.config
import h2.connection
import h2.events
import h2.exceptions
from hyperframe.frame import DataFrame, HeadersFrame

GO = queue.Queue()
DONE = queue.Queue()
STRAY = b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray"


class Tls:
    def __init__(self, sock, context):
        self.sock = sock
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.obj = context.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def flush(self):
        data = self.outgoing.read()
        if data:
            self.sock.sendall(data)

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError()
        self.incoming.write(data)

    def handshake(self):
        while True:
            try:
                self.obj.do_handshake()
                self.flush()
                return
            except ssl.SSLWantReadError:
                self.flush()
                self.fill()

    def recv(self):
        while True:
            try:
                return self.obj.read(65536)
            except ssl.SSLWantReadError:
                self.flush()
                self.fill()

    def send(self, data):
        self.obj.write(data)
        self.flush()

    def drip(self, data, seconds):
        self.obj.write(data)
        for b in self.outgoing.read():
            self.sock.sendall(bytes([b]))
            time.sleep(seconds)

    def close_notify(self):
        try:
            self.obj.unwrap()
        except ssl.SSLError:
            pass
        self.flush()

    def reset(self):
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


def step(action):
    GO.get()
    action()
    DONE.put(True)


def read_head(tls, pending):
    while b"\r\n\r\n" not in pending:
        pending += tls.recv()
    end = pending.index(b"\r\n\r\n") + 4
    return pending[:end].decode("latin-1"), pending[end:]


def serve_h1(tls):
    pending = b""
    while True:
        head, pending = read_head(tls, pending)
        path = head.split(" ")[1]
        if path == "/stray":
            tls.send(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst")
            step(lambda: tls.send(STRAY))
        elif path == "/clean":
            tls.send(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nwhole")
            tls.close_notify()
            return
        elif path == "/fin":
            tls.send(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\npartial")
            return  # the socket closes without close_notify
        elif path == "/reset":
            tls.send(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\npartial")
            step(tls.reset)
            return
        elif path == "/drip":
            tls.send(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")
            tls.drip(b"d" * 100, 0.1)
            return
        else:
            body = ("asked " + path).encode()
            tls.send(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


def serve_h2(tls):
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
    conn.initiate_connection()
    tls.send(conn.data_to_send())
    while True:
        events = conn.receive_data(tls.recv())
        for e in events:
            if not isinstance(e, h2.events.RequestReceived):
                continue
            path = dict(e.headers)[":path"]
            body = ("asked " + path).encode()
            conn.send_headers(e.stream_id, [(":status", "200"), ("content-length", str(len(body)))])
            conn.send_data(e.stream_id, body, end_stream=True)
            tls.send(conn.data_to_send())
            if path == "/stray":
                step(lambda: stray_h2(tls, conn, e.stream_id + 2))
        tls.send(conn.data_to_send())


def stray_h2(tls, conn, stream):
    """An answer on the stream id the client will open next, built raw: the library would refuse it."""
    headers = HeadersFrame(stream)
    headers.data = conn.encoder.encode([(":status", "200"), ("content-length", "5")])
    headers.flags.add("END_HEADERS")
    data = DataFrame(stream)
    data.data = b"stray"
    data.flags.add("END_STREAM")
    tls.send(headers.serialize() + data.serialize())


def serve(sock, context):
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)  # "done" means the bytes are on the wire
    tls = Tls(sock, context)
    try:
        tls.handshake()
        if tls.obj.selected_alpn_protocol() == "h2":
            serve_h2(tls)
        else:
            serve_h1(tls)
    except (EOFError, OSError, ssl.SSLError, h2.exceptions.ProtocolError):
        pass
    finally:
        sock.close()


def control(sock):
    with sock:
        if sock.makefile("r").readline().strip() == "go":
            GO.put(True)
            DONE.get()
            sock.sendall(b"done\n")


def listen(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(16)
    return s


def accept_forever(listener, handler):
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=handler, args=(sock,), daemon=True).start()


def main():
    port, control_port, cert, key = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["h2", "http/1.1"])
    context.num_tickets = 0
    controls = listen(control_port)
    threading.Thread(target=accept_forever, args=(controls, control), daemon=True).start()
    accept_forever(listen(port), lambda sock: serve(sock, context))


if __name__ == "__main__":
    main()
