"""Request framing and smuggling, as raw bytes on one connection.

Every case sends an odd request A (a POST for /assets/a.txt whose body, read
the wrong way, would hold a request for /assets/s.txt), then two plain
requests B and C, the last with "Connection: close". One consistent reading
gives either all three answers in order, or one refusal and a closed
connection (or, for a body broken after the head, A's answer and a close).
Anything else - a third reading, an answer for s.txt, a refusal with the
connection left open - means two parsers could disagree about these bytes.
"""
import asyncio
import random
import socket
import unittest

from harness import PORT
from test_hard_support import exchange, make_site, parse_answers, start_site_server, stop_site_server


A = "POST /assets/a.txt HTTP/1.1\r\nHost: x\r\n"
B = b"GET /assets/b.txt HTTP/1.1\r\nHost: x\r\n\r\n"
C = b"GET /assets/c.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
S = b"GET /assets/s.txt HTTP/1.1\r\nHost: x\r\n\r\n"
CHUNKED = b"5\r\nhello\r\n0\r\n\r\n"

PARSE = "A,B,C"
BODY_BROKEN = {"reject-400", "A-then-close"}


def req(headers, body=b"", head=A):
    if isinstance(headers, str):
        headers = headers.encode("latin-1")
    return head.encode("latin-1") + headers + b"\r\n" + body


def te(value, body=CHUNKED):
    return req("Transfer-Encoding: " + value + "\r\n", body)


def chunked(body):
    return req("Transfer-Encoding: chunked\r\n", body)


def line(request_line, extra=""):
    return (request_line + "\r\nHost: x\r\n" + extra + "\r\n").encode("latin-1")


CASES = [
    # baseline
    ("pipelined with a body", req("Content-Length: 5\r\n", b"hello"), {PARSE}),
    ("chunked", chunked(CHUNKED), {PARSE}),
    ("GET with a body that is a request", req("Content-Length: %d\r\n" % len(S), S,
                                             head="GET /assets/a.txt HTTP/1.1\r\nHost: x\r\n"), {PARSE}),
    # Content-Length with Transfer-Encoding
    ("CL.TE", req("Content-Length: %d\r\nTransfer-Encoding: chunked\r\n" % (5 + len(S)), b"0\r\n\r\n" + S),
     {"reject-400"}),
    ("TE.CL", req("Transfer-Encoding: chunked\r\nContent-Length: 4\r\n", b"0\r\n\r\n" + S), {"reject-400"}),
    ("TE.CL, TE not chunked", req("Transfer-Encoding: identity\r\nContent-Length: 5\r\n", b"hello"),
     {"reject-400", "reject-501"}),
    # Content-Length values
    ("two different CLs", req("Content-Length: 5\r\nContent-Length: %d\r\n" % (5 + len(S)), b"hello" + S),
     {"reject-400"}),
    ("CL list, different", req("Content-Length: 5, %d\r\n" % (5 + len(S)), b"hello" + S), {"reject-400"}),
    ("CL list, equal", req("Content-Length: 5, 5\r\n", b"hello"), {PARSE, "reject-400"}),
    ("two equal CLs", req("Content-Length: 5\r\nContent-Length: 5\r\n", b"hello"), {PARSE, "reject-400"}),
    ("CL with plus sign", req("Content-Length: +5\r\n", b"hello"), {"reject-400"}),
    ("CL negative", req("Content-Length: -5\r\n", b"hello"), {"reject-400"}),
    ("CL in hex", req("Content-Length: 0x5\r\n", b"hello"), {"reject-400"}),
    ("CL with inner space", req("Content-Length: 5 5\r\n", b"hello"), {"reject-400"}),
    ("CL with exponent", req("Content-Length: 5e0\r\n", b"hello"), {"reject-400"}),
    ("CL empty", req("Content-Length: \r\n", b"hello"), {"reject-400"}),
    ("CL trailing comma", req("Content-Length: 5,\r\n", b"hello"), {"reject-400"}),
    ("CL beyond 64 bits", req("Content-Length: 18446744073709551621\r\n", b"hello"), {"reject-400"}),
    ("CL with optional white space", req("Content-Length: \t 5 \t\r\n", b"hello"), {PARSE}),
    ("CL with leading zeros", req("Content-Length: 0005\r\n", b"hello"), {PARSE}),
    # Transfer-Encoding values
    ("TE upper case", te("CHUNKED"), {PARSE}),
    ("TE with white space", te(" \tchunked\t "), {PARSE}),
    ("TE chunked twice in a list", te("chunked, chunked"), {"reject-400", "reject-501"}),
    ("TE chunked twice in two lines", req("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", CHUNKED),
     {"reject-400", "reject-501"}),
    ("TE unknown coding then chunked", te("gzip, chunked"), {"reject-400", "reject-501"}),
    ("TE chunked not last", te("chunked, gzip", b"0\r\n\r\n" + S), {"reject-400"}),
    ("TE chunked not last, two lines", req("Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n",
                                           b"0\r\n\r\n" + S), {"reject-400"}),
    ("TE without chunked", te("identity", b"0\r\n\r\n" + S), {"reject-400"}),
    ("TE look-alike", te("xchunked", b"0\r\n\r\n" + S), {"reject-400"}),
    ("TE quoted", te('"chunked"', b"0\r\n\r\n" + S), {"reject-400"}),
    ("TE with parameter", te("chunked;q=1", b"0\r\n\r\n" + S), {"reject-400", "reject-501"}),
    ("TE with comma only", te(",", b"0\r\n\r\n" + S), {"reject-400", "reject-501"}),
    ("TE on HTTP/1.0", req("Transfer-Encoding: chunked\r\n", b"0\r\n\r\n" + S,
                           head="POST /assets/a.txt HTTP/1.0\r\nHost: x\r\n"), {"reject-400"}),
    # field syntax
    ("space before colon", req("Transfer-Encoding : chunked\r\nContent-Length: 5\r\n", b"hello"), {"reject-400"}),
    ("tab before colon", req("Content-Length\t: 5\r\n", b"hello"), {"reject-400"}),
    ("space in field name", req("Content Length: 5\r\n", b"hello"), {"reject-400"}),
    ("empty field name", req(": 5\r\nContent-Length: 5\r\n", b"hello"), {"reject-400"}),
    ("line without colon", req("Content-Length 5\r\nContent-Length: 5\r\n", b"hello"), {"reject-400"}),
    ("obs-fold of TE", req("Content-Length: 5\r\nTransfer-Encoding:\r\n chunked\r\n", b"hello"), {"reject-400"}),
    ("obs-fold of another field", req("X-A: 1\r\n\t2\r\nContent-Length: 5\r\n", b"hello"), {PARSE, "reject-400"}),
    ("white space before the first field", req(" Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", b"hello"),
     {"reject-400"}),
    ("bare LF everywhere", b"POST /assets/a.txt HTTP/1.1\nHost: x\nContent-Length: 5\n\nhello", {PARSE, "reject-400"}),
    ("bare LF hiding TE", req("X-A: 1\nTransfer-Encoding: chunked\r\nContent-Length: %d\r\n" % (5 + len(S)),
                              b"0\r\n\r\n" + S), {"reject-400"}),
    ("bare CR in a value", req("X-A: 1\rTransfer-Encoding: chunked\r\nContent-Length: 5\r\n", b"hello"),
     {"reject-400"}),
    ("NUL in a value", req("Content-Length: 5\x00\r\n", b"hello"), {"reject-400"}),
    ("NUL in TE", req("Transfer-Encoding: chunked\x00\r\nContent-Length: 5\r\n", b"hello"), {"reject-400"}),
    ("NUL in a field name", req("X\x00A: 1\r\nContent-Length: 5\r\n", b"hello"), {"reject-400"}),
    ("control byte in a value", req("X-A: a\x01b\r\nContent-Length: 5\r\n", b"hello"), {"reject-400"}),
    ("DEL in a value", req("X-A: a\x7fb\r\nContent-Length: 5\r\n", b"hello"), {"reject-400"}),
    ("high bytes in a value", req("X-A: \xe0\xb8\xaa\xff\r\nContent-Length: 5\r\n", b"hello"), {PARSE}),
    # chunk sizes and chunk framing
    ("chunk size 0x", chunked(b"0x5\r\nhello\r\n0\r\n\r\n"), BODY_BROKEN),
    ("chunk size with plus", chunked(b"+5\r\nhello\r\n0\r\n\r\n"), BODY_BROKEN),
    ("chunk size negative", chunked(b"-5\r\nhello\r\n0\r\n\r\n"), BODY_BROKEN),
    ("chunk size after space", chunked(b" 5\r\nhello\r\n0\r\n\r\n"), BODY_BROKEN),
    ("chunk size before space", chunked(b"5 \r\nhello\r\n0\r\n\r\n"), BODY_BROKEN),
    ("chunk size empty", chunked(b"\r\nhello\r\n0\r\n\r\n"), BODY_BROKEN),
    ("chunk size overflow", chunked(b"10000000000000005\r\nhello\r\n0\r\n\r\n"), BODY_BROKEN),
    ("chunk size 2^64-1", chunked(b"ffffffffffffffff\r\nhello\r\n0\r\n\r\n"), BODY_BROKEN),
    ("chunk size wraps to 5", chunked(b"10000000000000000000000005\r\nhello\r\n0\r\n\r\n"), BODY_BROKEN),
    ("chunk size with leading zeros", chunked(b"00000000000000000005\r\nhello\r\n0\r\n\r\n"), {PARSE} | BODY_BROKEN),
    ("chunk size upper-case hex", chunked(b"A\r\nhellohello\r\n0\r\n\r\n"), {PARSE}),
    ("chunk extension", chunked(b"5;name=value;q=\"x y\"\r\nhello\r\n0\r\n\r\n"), {PARSE}),
    ("chunk extension with white space", chunked(b"5 ;a=b\r\nhello\r\n0\r\n\r\n"), {PARSE} | BODY_BROKEN),
    ("chunk extension with bare LF", chunked(b"5;a\nb\r\nhello\r\n0\r\n\r\n"), BODY_BROKEN),
    ("chunk longer than its size", chunked(b"3\r\nhello\r\n0\r\n\r\n"), BODY_BROKEN),
    ("chunk shorter than its size", chunked(b"6\r\nhello\r\n0\r\n\r\n"), BODY_BROKEN),
    ("chunk without CRLF", chunked(b"5\r\nhello0\r\n\r\n"), BODY_BROKEN),
    ("chunk lines with bare LF", chunked(b"5\nhello\n0\n\n"), BODY_BROKEN),
    ("last chunk with bare LF", chunked(b"5\r\nhello\r\n0\n\n"), BODY_BROKEN),
    ("trailer fields", chunked(b"5\r\nhello\r\n0\r\nX-T: 1\r\nContent-Length: 99\r\n\r\n"), {PARSE}),
    # request line and target
    ("NUL in the target", line("GET /assets/a\x00.txt HTTP/1.1"), {"reject-400"}),
    ("control byte in the target", line("GET /assets/a\x01.txt HTTP/1.1"), {"reject-400"}),
    ("DEL in the target", line("GET /assets/a\x7f.txt HTTP/1.1"), {"reject-400"}),
    ("tab in the target", line("GET /assets/a\t.txt HTTP/1.1"), {"reject-400"}),
    ("space in the target", line("GET /assets/a .txt HTTP/1.1"), {"reject-400"}),
    ("fragment in the target", line("GET /assets/a.txt#x HTTP/1.1"), {"reject-400"}),
    ("bad escape in the target", line("GET /assets/%zz HTTP/1.1"), {"reject-400"}),
    ("two spaces", line("GET  /assets/a.txt HTTP/1.1"), {"reject-400"}),
    ("trailing space", line("GET /assets/a.txt HTTP/1.1 "), {"reject-400"}),
    ("lower-case version", line("GET /assets/a.txt http/1.1"), {"reject-400"}),
    ("version 1.10", line("GET /assets/a.txt HTTP/1.10"), {"reject-400"}),
    ("version 2.0", line("GET /assets/a.txt HTTP/2.0"), {"reject-505"}),
    ("no version", line("GET /assets/a.txt"), {"reject-400"}),
    ("NUL in the method", line("G\x00T /assets/a.txt HTTP/1.1"), {"reject-400"}),
    ("no Host", b"GET /assets/a.txt HTTP/1.1\r\n\r\n", {"reject-400"}),
    ("two Hosts", line("GET /assets/a.txt HTTP/1.1", "Host: y\r\n"), {"reject-400"}),
    ("Host with a slash", b"GET /assets/a.txt HTTP/1.1\r\nHost: x/y\r\n\r\n", {"reject-400"}),
    ("blank lines first", b"\r\n\r\n" + line("GET /assets/a.txt HTTP/1.1"), {PARSE, "reject-400"}),
    ("absolute form", b"POST http://x/assets/a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", {PARSE}),
    # expectations
    ("expect continue, body not read", req("Expect: 100-continue\r\nContent-Length: %d\r\n" % len(S), S),
     {PARSE, "A-then-close"}),
    ("unknown expectation", req("Expect: 200-ok\r\nContent-Length: 5\r\n", b"hello"), {"reject-417"}),
    # HTTP/1.0 knows no interim answers: 100-continue is ignored there
    ("expect continue on HTTP/1.0", req("Connection: keep-alive\r\nExpect: 100-continue\r\nContent-Length: 5\r\n",
                                        b"hello", head="POST /assets/a.txt HTTP/1.0\r\nHost: x\r\n"), {PARSE}),
    ("unknown expectation on HTTP/1.0", req("Expect: 200-ok\r\nContent-Length: 5\r\n", b"hello",
                                            head="POST /assets/a.txt HTTP/1.0\r\nHost: x\r\n"), {"reject-417"}),
]


def classify(answers, closed):
    final = [a for a in answers if a.status >= 200]
    bodies = [a.body for a in final]
    if any(b"SMUGGLED" in b for b in bodies):
        return "smuggled: %r" % final
    ok = [a.status == 200 for a in final]
    if bodies == [b"ASSET-A\n", b"ASSET-B\n", b"ASSET-C\n"] and all(ok) and closed:
        return PARSE
    if len(final) == 1 and closed:
        if final[0].status == 200 and bodies[0] == b"ASSET-A\n":
            return "A-then-close"
        if final[0].header("Connection") == "close" or final[0].status != 200:
            return "reject-%d" % final[0].status
    return "other: %r closed=%s" % (final, closed)


class FramingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        root, site = make_site()
        start_site_server(cls, root, site, lambda db: {"CONN_STR": db.conn_str(), "SESSION_HASH_KEY": "framing-key"})

    @classmethod
    def tearDownClass(cls):
        stop_site_server(cls)

    def test_one_reading_per_case(self):
        wrong = []
        for name, first, allowed in CASES:
            answers, closed = exchange(first + B + C, timeout=3)
            got = classify(answers, closed)
            if got not in allowed:
                wrong.append("%s: got %s, want one of %s" % (name, got, sorted(allowed)))
        self.assertEqual(wrong, [], "\n".join(wrong))
        self.assertIsNone(self.server.proc.poll())

    def test_refusals_close_with_an_explaining_answer(self):
        answers, closed = exchange(CASES[3][1] + B + C)
        self.assertEqual([a.status for a in answers], [400])
        self.assertTrue(closed)
        self.assertEqual(answers[0].header("Connection"), "close")
        self.assertEqual(answers[0].header("Content-Type"), "text/plain; charset=utf-8")

    def test_sign_in_over_http10_with_expect_continue(self):
        # An HTTP/1.0 client sends its body at once and takes the first
        # answer it reads as the answer: the sign-in is handled, and nothing
        # (no 100, no 417) comes before its own answer.
        body = b"USER=somchai&PASS=pass1"
        answers, closed = exchange(b"POST /login HTTP/1.0\r\nHost: x\r\nExpect: 100-continue\r\n"
                                   b"Content-Type: application/x-www-form-urlencoded\r\n"
                                   b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.assertEqual([a.status for a in answers], [303])
        self.assertEqual(answers[0].header("Location"), "/quorval/main.html")
        self.assertTrue(answers[0].header("Set-Cookie").startswith("tavin-session="), answers[0].headers)
        self.assertTrue(closed)

    def test_kept_alive_connections_never_wait_for_bytes_already_sent(self):
        # A connection waits for its next request without reading first
        # when its last read left nothing behind. Requests that arrive in any
        # rhythm (one at a time, several in one packet, a head in two pieces
        # with a pause between, more than one read holds, pauses between
        # requests) must each be answered: a connection that waited for an
        # event for bytes already there would hang here.
        paths = [b"/assets/a.txt", b"/assets/b.txt", b"/assets/c.txt"]

        async def answer(r):
            head = await r.readuntil(b"\r\n\r\n")
            length = 0
            for field in head.split(b"\r\n"):
                if field.lower().startswith(b"content-length:"):
                    length = int(field.split(b":")[1])
            await r.readexactly(length)

        async def client(seed, stalls):
            rnd = random.Random(seed)
            r, w = await asyncio.open_connection("127.0.0.1", PORT)
            try:
                for _ in range(40):
                    mode, count = rnd.random(), 1
                    # Padded so that several requests outgrow one read.
                    one = lambda: (b"GET " + rnd.choice(paths) + b" HTTP/1.1\r\nHost: x\r\nX-Pad: "
                                   + b"p" * rnd.randint(0, 900) + b"\r\n\r\n")
                    if mode < 0.25:
                        count = rnd.randint(2, 4)
                        w.write(b"".join(one() for _ in range(count)))
                    elif mode < 0.5:
                        data = one()
                        cut = rnd.randint(1, len(data) - 1)
                        w.write(data[:cut])
                        await w.drain()
                        await asyncio.sleep(rnd.random() * 0.005)
                        w.write(data[cut:])
                    else:
                        w.write(one())
                    await w.drain()
                    for _ in range(count):
                        try:
                            await asyncio.wait_for(answer(r), 5)
                        except asyncio.TimeoutError:
                            stalls.append(seed)
                            return
                    if rnd.random() < 0.3:
                        await asyncio.sleep(rnd.random() * 0.003)
            finally:
                w.close()

        async def run():
            stalls = []
            await asyncio.gather(*(client(seed, stalls) for seed in range(32)))
            return stalls

        self.assertEqual(asyncio.run(run()), [])
        self.assertIsNone(self.server.proc.poll())

    def test_long_heads(self):
        limit = (1 << 20) + 4096
        # Comfortably under the limit: served, and the next request too.
        big = req("X-Big: " + "a" * (1 << 20) + "\r\nContent-Length: 5\r\n", b"hello")
        self.assertEqual(classify(*exchange(big + B + C, timeout=10)), PARSE)
        many = req("".join("X-%d: v\r\n" % i for i in range(20000)) + "Content-Length: 5\r\n", b"hello")
        self.assertEqual(classify(*exchange(many + B + C, timeout=10)), PARSE)
        # Over it, in one field, in the target, and with no end in sight:
        # 431 and a close, whatever follows.
        for head in (req("X-Big: " + "a" * (limit + 10) + "\r\n"),
                     line("GET /assets/" + "a" * (limit + 10) + " HTTP/1.1"),
                     A.encode() + b"X-Big: " + b"a" * (limit + 100)):
            answers, closed = exchange(head, timeout=10)
            self.assertEqual([a.status for a in answers], [431])
            self.assertTrue(closed)
        self.assertIsNone(self.server.proc.poll())

    def test_head_split_across_many_writes(self):
        # The same bytes, a few at a time: the reading must not depend on
        # where the packets break.
        for name, first, allowed in CASES[:4] + [c for c in CASES if c[0].startswith("chunk size")][:3]:
            data = first + B + C
            with socket.create_connection(("127.0.0.1", PORT), timeout=5) as s:
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                for i in range(0, len(data), 7):
                    try:
                        s.sendall(data[i:i + 7])
                    except OSError:
                        break
                got = b""
                closed = False
                while True:
                    try:
                        b = s.recv(65536)
                    except socket.timeout:
                        break
                    except OSError:
                        closed = True
                        break
                    if not b:
                        closed = True
                        break
                    got += b
            answers, _ = parse_answers(got)
            self.assertIn(classify(answers, closed), allowed, name)


if __name__ == "__main__":
    unittest.main()
