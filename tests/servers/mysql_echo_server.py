#!/usr/bin/env python3
"""A stand-in for a MySQL-protocol server that answers every client with an error quoting a text
set by the test: what a hostile or careless database does with a password it was sent.

    python mysql_echo_server.py     serves on a free loopback port, prints "PORT <n>", and stops
                                    when its standard input closes (so it never outlives the test
                                    process that started it)

Each line on standard input is a JSON object {"where": <where>, "text": <text>} that sets how
the connections from then on are answered, and is acknowledged with the line "ok":

    "greeting"  an error packet in place of the server's greeting (1045, access denied), as a
                server that refuses the client before the login does
    "query"     a greeting, any login accepted, and an error packet (1064, a syntax error) for
                the client's first statement

Only as much of the protocol is spoken as that takes: the handshake of protocol version 10
without TLS, an OK packet for whatever login comes, and the error packets; the login's
contents are never looked at.
"""
import json
import os
import socket
import struct
import sys
import threading

# CLIENT_LONG_PASSWORD, FOUND_ROWS, LONG_FLAG, CONNECT_WITH_DB, PROTOCOL_41, TRANSACTIONS,
# SECURE_CONNECTION, MULTI_STATEMENTS, MULTI_RESULTS, PLUGIN_AUTH: what a MySQL 8 server offers,
# less TLS and compression.
CAPABILITIES = 0x1 | 0x2 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x80000
UTF8MB4 = 45
AUTOCOMMIT = 0x2


class Mode:
    lock = threading.Lock()
    where = "greeting"
    text = ""

    @classmethod
    def get(cls):
        with cls.lock:
            return cls.where, cls.text

    @classmethod
    def set(cls, where, text):
        with cls.lock:
            cls.where, cls.text = where, text


def packet(seq, payload):
    return struct.pack("<I", len(payload))[:3] + bytes([seq]) + payload


def read_packet(conn):
    head = read_exactly(conn, 4)
    if head is None:
        return None
    return read_exactly(conn, int.from_bytes(head[:3], "little"))


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        piece = conn.recv(n - len(data))
        if not piece:
            return None
        data += piece
    return data


def error(seq, code, message, sqlstate=None):
    # Before the login the client's protocol is not known yet, so a real server leaves out the
    # SQL state there.
    state = b"#" + sqlstate.encode() if sqlstate else b""
    return packet(seq, b"\xff" + struct.pack("<H", code) + state + message.encode())


def greeting():
    salt = os.urandom(20).replace(b"\x00", b"\x01")
    payload = (b"\x0a" + b"8.0.36-echo\x00" + struct.pack("<I", 1) + salt[:8] + b"\x00" +
               struct.pack("<H", CAPABILITIES & 0xFFFF) + bytes([UTF8MB4]) + struct.pack("<H", AUTOCOMMIT) +
               struct.pack("<H", CAPABILITIES >> 16) + bytes([21]) + b"\x00" * 10 + salt[8:] + b"\x00" +
               b"mysql_native_password\x00")
    return packet(0, payload)


def serve(conn):
    where, text = Mode.get()
    with conn:
        if where == "greeting":
            conn.sendall(error(0, 1045, f"Access denied for user (using password: {text})"))
            return
        conn.sendall(greeting())
        if read_packet(conn) is None:
            return
        conn.sendall(packet(2, b"\x00\x00\x00" + struct.pack("<HH", AUTOCOMMIT, 0)))
        if read_packet(conn) is None:
            return
        conn.sendall(error(1, 1064, f"You have an error in your SQL syntax near '{text}'", "42000"))
        # The client closes the connection (COM_QUIT) once it has read the error.
        while read_packet(conn) is not None:
            pass


def accept(listener):
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(socket.SOMAXCONN)  # a burst of clients at once (see graphql_server.Server)
    print(f"PORT {listener.getsockname()[1]}", flush=True)
    threading.Thread(target=accept, args=(listener,), daemon=True).start()
    for line in sys.stdin:
        request = json.loads(line)
        Mode.set(request["where"], request["text"])
        print("ok", flush=True)
    listener.close()


if __name__ == "__main__":
    main()
