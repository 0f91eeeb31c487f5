"""Holds a listening port the way systemd's socket unit holds it for the
service, and runs the program on it the way systemd starts a socket-activated
service: the socket as descriptor 3, LISTEN_FDS=1 and LISTEN_PID the
program's own id.

    hold_socket.py PORT PROGRAM [ARG...]

SIGHUP restarts the program as `systemctl restart` does: SIGTERM, wait until
it has exited, start it again. The socket stays open throughout, so a
connection that comes meanwhile waits in its queue. SIGTERM or SIGINT stops
the program the same way and ends the holder. Each step is a line on
standard output ("holder: started 1234", "holder: stopped 1234 status 0"),
where the program's own output goes too.
"""
import os
import signal
import socket
import subprocess
import sys

LISTEN_FD = 3
SIGNALS = {signal.SIGHUP, signal.SIGTERM, signal.SIGINT}


def say(line):
    print("holder: " + line, flush=True)


def listen(port):
    """[::]:port for IPv6 and mapped IPv4, as the socket unit's
    BindIPv6Only=both, placed at descriptor 3."""
    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("::", port))
    s.listen(4096)
    if s.fileno() != LISTEN_FD:
        os.dup2(s.fileno(), LISTEN_FD)
    return s


def start(argv):
    def in_child():
        # The holder takes its signals with sigwait; the program gets them
        # as systemd would send them.
        signal.pthread_sigmask(signal.SIG_SETMASK, set())

    # setpriv: the program dies with the holder, even when the holder is
    # killed outright. LISTEN_PID is the shell's id, which exec keeps.
    proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", "sh", "-c", 'LISTEN_PID=$$ exec "$0" "$@"', *argv],
                            env=dict(os.environ, LISTEN_FDS="1"), pass_fds=(LISTEN_FD,), preexec_fn=in_child)
    say("started %d" % proc.pid)
    return proc


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    say("stopped %d status %d" % (proc.pid, proc.wait()))


def main():
    port, argv = int(sys.argv[1]), sys.argv[2:]
    signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    held = listen(port)
    proc = start(argv)
    while True:
        sig = signal.sigwait(SIGNALS)
        stop(proc)
        if sig != signal.SIGHUP:
            break
        proc = start(argv)
    held.close()


if __name__ == "__main__":
    main()
