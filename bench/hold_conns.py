#!/usr/bin/env python3
"""Opens COUNT keep-alive connections to 127.0.0.1:PORT, sends one GET of PATH
on each and reads its answer, then holds them all idle until stdin closes or
the process is told to stop. Prints "held N" once they are all open.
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


def main():
    port, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode()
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
    print("held %d failed %d" % (len(conns), failed), flush=True)
    sys.stdin.read()  # hold until the script closes our stdin


if __name__ == "__main__":
    main()
