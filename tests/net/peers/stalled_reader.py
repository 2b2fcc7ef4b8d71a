#!/usr/bin/python3
"""A server that stops reading, for the client's upload tests: however long the peer leaves a write
waiting, the call must end by its own deadline.

Arguments: port, then optionally a certificate file and a key file for TLS. Connections are accepted
with a small receive buffer. Over TLS the handshake completes first (ALPN "h2" or "http/1.1", printed
one line per connection); a client that chose "h2" gets the server's SETTINGS and a WINDOW_UPDATE that
open its send windows as wide as they go, so only the socket buffers hold its DATA back. After that
nothing is read. A connection stays open until the client closes it or the server is stopped.
"""
import socket
import ssl
import struct
import sys
import threading

RECEIVE_BUFFER = 4096
MAX_WINDOW = 0x7FFFFFFF


def frame(kind, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, 0]) + struct.pack(">I", stream) + payload


def open_windows():
    settings = frame(4, 0, struct.pack(">HI", 4, MAX_WINDOW))  # SETTINGS_INITIAL_WINDOW_SIZE
    update = frame(8, 0, struct.pack(">I", MAX_WINDOW - 65535))  # the connection's window
    return settings + update


def hold(sock, context):
    held = sock
    try:
        if context:
            held = context.wrap_socket(sock, server_side=True)
            alpn = held.selected_alpn_protocol()
            print("alpn", alpn, flush=True)
            if alpn == "h2":
                held.sendall(open_windows())
        threading.Event().wait()
    except (OSError, ssl.SSLError):
        pass


def main():
    port = int(sys.argv[1])
    context = None
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        context.set_alpn_protocols(["h2", "http/1.1"])
        context.num_tickets = 0
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Accepted sockets take the listener's buffer size: set before listening, it also bounds the window.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=hold, args=(sock, context), daemon=True).start()


if __name__ == "__main__":
    main()
