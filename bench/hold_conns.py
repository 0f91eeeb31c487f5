#!/usr/bin/env python3
"""Holds COUNT idle keep-alive connections to 127.0.0.1:PORT, each after one
GET of PATH whose answer it has read. Commands, one a line on stdin:
"open" opens them (answers "held N failed F"), "close" closes them (answers
"closed"); end of input ends the program.
Usage: hold_conns.py PORT COUNT PATH"""
import signal
import socket
import sys


def read_answer(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    length = 0
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length":
            length = int(v.strip())
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed")
        body += chunk
    return status


def open_all(port, count, request):
    conns, failed = [], 0
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.sendall(request)
            if read_answer(s) != 200:
                failed += 1
            conns.append(s)
        except OSError as e:
            failed += 1
            print("connection failed: %s" % e, file=sys.stderr)
            if failed > 20:
                break
    return conns, failed


def main():
    port, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode()
    conns = []
    for line in sys.stdin:
        if line.strip() == "open":
            conns, failed = open_all(port, count, request)
            print("held %d failed %d" % (len(conns), failed), flush=True)
        elif line.strip() == "close":
            for s in conns:
                s.close()
            conns = []
            print("closed", flush=True)


if __name__ == "__main__":
    main()
