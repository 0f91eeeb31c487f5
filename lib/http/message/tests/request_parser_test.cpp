/*
 * Feeds literal bytes to parseRequestHead and ChunkedDecoder and compares the result with an
 * outcome number, an error code or the decoded fields. outcomeOf folds a HeadResult into one int,
 * so that success, incomplete input and refusal fit a single table column. Two of the head tables
 * also go through expectSameAtEverySplit, which cuts the input at each position and carries the
 * scan position from the first call to the second. The framing table runs whole, byte by byte and
 * cut in two, with a fresh decoder for each run because a decoder keeps its state between feeds.
 */
#include "lib/http/message/request_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/http/message/tests/split_points.h"

namespace http {
namespace {

struct HeadCase {
  std::string bytes;
  int expect;  // 0 = parses, 1 = incomplete, else the error status
};

// 0 and 1 lie below every HTTP status, so they cannot be mistaken for one. status() is read only
// once the other two kinds are ruled out, since error has a meaning for kError alone.
int outcomeOf(const HeadResult& h) {
  if (h.kind == HeadResult::kComplete) return 0;
  if (h.kind == HeadResult::kIncomplete) return 1;
  return h.status();
}

// Parses in a single call without a scan position, so the search starts at the first byte.
int outcome(const std::string& bytes) {
  Request r;
  return outcomeOf(parseRequestHead(bytes, r));
}

// The head read as it may arrive: the first piece alone (the scan remembers
// how far it got), then the whole. A first piece may only be incomplete or
// end as the whole does; the whole reads as in one piece.
void expectSameAtEverySplit(const std::string& bytes, int expect) {
  // The second piece goes unnamed because the buffer grows rather than moves on: the later parse
  // gets all the bytes, not just the rest. The cuts include an empty first piece and one that is
  // already the whole input.
  testing::forEverySplit(bytes, [&](std::string_view first, std::string_view) {
    Request r;
    size_t scanned = 0;
    int early = outcomeOf(parseRequestHead(first, r, &scanned));
    // An early answer has to be the final one, for example 400 for a bare LF whose following lines
    // have not arrived yet. For a row that expects 1, no cut may give anything but incomplete.
    if (early != 1) {
      EXPECT_EQ(early, expect) << "cut at " << first.size() << ": " << bytes;
      return;
    }
    // A fresh Request keeps whatever the first call wrote out of this result, while scanned is
    // carried over. If the first call had moved scanned past half of the final CRLF CRLF, the end
    // of the head would be missed here.
    Request whole;
    HeadResult h = parseRequestHead(bytes, whole, &scanned);
    EXPECT_EQ(outcomeOf(h), expect) << "cut at " << first.size() << ": " << bytes;
  });
}

TEST(RequestHead, AcceptsAndRefuses) {
  // A valid Host line for the rows about other matters; without it an HTTP/1.1 row would be
  // refused for the missing Host and prove nothing about its own subject.
  const std::string H = "Host: x\r\n";
  // Rows with a NUL byte pass an explicit length, because a plain literal would end at the NUL.
  // The 19 is 6 bytes for "GET /a", 1 for the NUL, 10 for "b HTTP/1.1" and 2 for CRLF.
  HeadCase cases[] = {
      {"GET / HTTP/1.1\r\n" + H + "\r\n", 0},
      {"GET / HTTP/1.0\r\n\r\n", 0},
      {"\r\nGET / HTTP/1.1\r\n" + H + "\r\n", 0},  // a stray CRLF before the request line
      {"GET / HTTP/1.1\r\n" + H, 1},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r", 1},
      {"OPTIONS * HTTP/1.1\r\n" + H + "\r\n", 0},
      {"GET http://example.com/a?b HTTP/1.1\r\n" + H + "\r\n", 0},
      // Request line.
      {"GET  / HTTP/1.1\r\n" + H + "\r\n", 400},
      {"GET / HTTP/1.1 \r\n" + H + "\r\n", 400},
      {"GET /\r\n" + H + "\r\n", 400},
      {"G(T / HTTP/1.1\r\n" + H + "\r\n", 400},
      {"GET /a\x01 HTTP/1.1\r\n" + H + "\r\n", 400},
      {std::string("GET /a\0b HTTP/1.1\r\n", 19) + H + "\r\n", 400},
      {"GET /a#frag HTTP/1.1\r\n" + H + "\r\n", 400},
      {"GET foo HTTP/1.1\r\n" + H + "\r\n", 400},
      {"GET / HTTP/2.0\r\n" + H + "\r\n", 505},
      {"GET / HTTP/1\r\n" + H + "\r\n", 400},
      {"GET / http/1.1\r\n" + H + "\r\n", 400},
      {"GET /%zz HTTP/1.1\r\n" + H + "\r\n", 400},
      // Line endings and header lines.
      {"GET / HTTP/1.1\n" + H + "\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\n\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\rY: z\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n" + H + "X: a\r\n b\r\n\r\n", 400},  // obs-fold
      {"GET / HTTP/1.1\r\n" + H + "X : a\r\n\r\n", 400},       // space before the colon
      {"GET / HTTP/1.1\r\n" + H + ": a\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n" + H + "NoColon\r\n\r\n", 400},
      {std::string("GET / HTTP/1.1\r\nHost: x\r\nX: a\0b\r\n\r\n", 35), 400},
      {"GET / HTTP/1.1\r\n" + H + "X: a\x7f\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n" + H + "X: tab\there\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\n" + H + "X: caf\xc3\xa9\r\n\r\n", 0},
      // Host.
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET / HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
      // Body framing: every reading but one is refused.
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: 5\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: 5, 5\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: 5, 6\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: +5\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: 0x5\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: 99999999999999999999\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: \r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: Chunked\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked, gzip\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: xchunked\r\n\r\n", 400},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      // Expect.
      {"POST / HTTP/1.1\r\n" + H + "Expect: 100-continue\r\nContent-Length: 1\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\n" + H + "Expect: something\r\n\r\n", 417},
  };
  // A row of n bytes is parsed at n + 1 cuts, so the rows here are short and the size limit has a
  // test of its own.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.bytes), c.expect) << c.bytes;
    expectSameAtEverySplit(c.bytes, c.expect);
  }
}

// Only an HTTP/1.1 client sending a body waits for "100 Continue". HTTP/1.0
// has no interim answers: there a 100-continue expectation is ignored (no
// 417, no 100, the body read as it comes). Any other expectation is refused
// on either version.
TEST(RequestHead, Expectations) {
  struct Case {
    std::string head;  // without the final blank line
    int outcome;       // as in AcceptsAndRefuses
    // True only for an accepted HTTP/1.1 request with a body still to come: Content-Length: 0
    // counts as no body, and a 417 must leave the flag false.
    bool expectContinue;
  } cases[] = {
      {"POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n", 0, true},
      {"POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nTransfer-Encoding: chunked\r\n", 0, true},
      {"POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 0\r\n", 0, false},
      {"GET / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n", 0, false},
      {"POST /login HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n", 0, false},
      {"POST / HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\nExpect: 100-CONTINUE\r\nContent-Length: 5\r\n",
       0, false},
      {"GET /assets/small.txt HTTP/1.0\r\nExpect: 100-continue\r\n", 0, false},
      {"POST / HTTP/1.1\r\nHost: x\r\nExpect: something\r\nContent-Length: 5\r\n", 417, false},
      {"POST / HTTP/1.0\r\nExpect: something\r\nContent-Length: 5\r\n", 417, false},
      {"GET / HTTP/1.0\r\nExpect: 100-continue, something\r\n", 417, false},
  };
  for (const auto& c : cases) {
    const std::string bytes = c.head + "\r\n";
    Request r;
    HeadResult h = parseRequestHead(bytes, r);
    EXPECT_EQ(outcomeOf(h), c.outcome) << c.head;
    EXPECT_EQ(h.expectContinue, c.expectContinue) << c.head;
    // The split runs compare the outcome number alone; expectContinue is checked on the parse in
    // one piece.
    expectSameAtEverySplit(bytes, c.outcome);
  }
}

// Each refusal by its code, with the status and body text clients get.
TEST(RequestHead, RefusalsCarryTheirCode) {
  const std::string H = "Host: x\r\n";
  // Request line and Host together, so that the framing rows add just the fields they are about.
  const std::string P = "POST / HTTP/1.1\r\n" + H;
  struct Case {
    std::string bytes;
    Errc code;
    int status;
    const char* reason;
  } cases[] = {
      {"GET / HTTP/1.1\n\r\n", Errc::kMalformedLineEnding, 400, "malformed line ending"},
      {"GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes, 'a'), Errc::kHeadTooLarge, 431,
       "Request Header Fields Too Large"},
      {"GET  / HTTP/1.1\r\n" + H + "\r\n", Errc::kMalformedRequestLine, 400, "malformed request line"},
      {"GET / HTTP/1\r\n" + H + "\r\n", Errc::kMalformedVersion, 400, "malformed HTTP version"},
      {"GET / HTTP/2.0\r\n" + H + "\r\n", Errc::kUnsupportedVersion, 505, "unsupported protocol version"},
      {"GET / HTTP/1.1\r\n" + H + "X: a\r\n b\r\n\r\n", Errc::kObsoleteLineFolding, 400, "obsolete line folding"},
      {"GET / HTTP/1.1\r\n" + H + "NoColon\r\n\r\n", Errc::kMalformedHeaderLine, 400, "malformed header line"},
      {"GET / HTTP/1.1\r\n" + H + "X : a\r\n\r\n", Errc::kInvalidHeaderName, 400, "invalid header name"},
      {"GET / HTTP/1.1\r\n" + H + "X: a\x7f\r\n\r\n", Errc::kInvalidHeaderValue, 400, "invalid header value"},
      {"GET ftp://h/ HTTP/1.1\r\n" + H + "\r\n", Errc::kMalformedTarget, 400, "malformed request target"},
      {"GET /%zz HTTP/1.1\r\n" + H + "\r\n", Errc::kInvalidUrlEscape, 400, "invalid URL escape"},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", Errc::kTooManyHosts, 400, "too many Host headers"},
      {"GET / HTTP/1.1\r\n\r\n", Errc::kMissingHost, 400, "missing required Host header"},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", Errc::kMalformedHost, 400, "malformed Host header"},
      {P + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", Errc::kLengthWithTransferEncoding, 400,
       "both Transfer-Encoding and Content-Length"},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", Errc::kTransferEncodingOnHttp10, 400,
       "Transfer-Encoding on HTTP/1.0"},
      {P + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", Errc::kTooManyTransferEncodings,
       400, "too many Transfer-Encoding headers"},
      {P + "Transfer-Encoding: chunked, gzip\r\n\r\n", Errc::kChunkedNotFinal, 400,
       "chunked is not the final transfer coding"},
      {P + "Transfer-Encoding: gzip, chunked\r\n\r\n", Errc::kUnsupportedTransferEncoding, 501,
       "unsupported transfer encoding"},
      {P + "Content-Length: 5, 6\r\n\r\n", Errc::kBadContentLength, 400, "bad Content-Length"},
      {P + "Expect: something\r\n\r\n", Errc::kExpectationFailed, 417, "Expectation Failed"},
  };
  for (const auto& c : cases) {
    Request r;
    HeadResult h = parseRequestHead(c.bytes, r);
    // The checks below make sense only for an error, so a wrong kind ends the whole test here, and
    // the rows after it are not run.
    ASSERT_EQ(h.kind, HeadResult::kError) << c.reason;
    // Two error codes are equal only when both value and category match, so the same number from
    // another category would fail.
    EXPECT_EQ(h.error, make_error_code(c.code)) << c.reason;
    // name() returns a C string; making one side a std::string compares the text and not two
    // pointers.
    EXPECT_EQ(h.error.category().name(), std::string("http"));
    // The status is reached by two routes, from the value stored in the result and straight from
    // the enum, and both must agree with the table.
    EXPECT_EQ(h.status(), c.status) << c.reason;
    EXPECT_EQ(statusOf(c.code), c.status) << c.reason;
    EXPECT_EQ(h.reason(), c.reason);
    // keepAlive starts out true in HeadResult, so the parser has to clear it when it refuses a
    // head.
    EXPECT_FALSE(h.keepAlive) << c.reason;
  }
}

TEST(RequestHead, SizeLimitIs431EvenBeforeTheEnd) {
  // The value alone is as long as the limit, so the bytes in front of it push the head over, and
  // no blank line follows.
  std::string big = "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(kMaxHeadBytes, 'a');
  EXPECT_EQ(outcome(big), 431);
  // Just inside the limit parses.
  std::string start = "GET / HTTP/1.1\r\nHost: x\r\nX: ";
  // The 4 bytes taken off are the closing CRLF CRLF. With 28 bytes in start and a limit of
  // 1052672, the value gets 1052640 bytes.
  std::string fits = start + std::string(kMaxHeadBytes - start.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(fits.size(), kMaxHeadBytes);
  EXPECT_EQ(outcome(fits), 0);
  // Taking off 3 instead of 4 gives 1052673 bytes, one too many: a head that is complete is held
  // to the limit as well.
  EXPECT_EQ(outcome(start + std::string(kMaxHeadBytes - start.size() - 3, 'a') + "\r\n\r\n"), 431);
}

TEST(RequestHead, Fields) {
  Request r;
  std::string bytes =
      "GET /a%20b/%2Fc?x=1&y=%41 HTTP/1.1\r\nHost:  example:9902 \r\nConnection: close\r\n\r\nNEXT";
  HeadResult h = parseRequestHead(bytes, r);
  ASSERT_EQ(h.kind, HeadResult::kComplete);
  // The 4 bytes of NEXT belong to whatever follows the head in the buffer, so consumed has to stop
  // before them.
  EXPECT_EQ(h.consumed, bytes.size() - 4);
  EXPECT_EQ(r.method, "GET");
  // The decoded %2F lands beside the literal slash and can no longer be told from it. The double
  // slash also shows that the parser does not clean the path.
  EXPECT_EQ(r.path, "/a b//c");
  EXPECT_EQ(r.rawPath, "/a%20b/%2Fc");  // %2F is not the default encoding of "/"
  EXPECT_EQ(r.escapedPath(), "/a%20b/%2Fc");
  // Unlike the path, the query stays encoded. parseQuery splits at "&" and "=" before it decodes,
  // so decoding here would turn an escaped separator into a real one.
  EXPECT_EQ(r.rawQuery, "x=1&y=%41");
  // The spaces around the value are trimmed, and the port stays part of host.
  EXPECT_EQ(r.host, "example:9902");
  EXPECT_FALSE(h.keepAlive);

  // Escaping the decoded "/a b" gives back "/a%20b" just as it was sent, whereas a decoded %2F
  // would come back as a plain slash.
  Request plain;
  ASSERT_EQ(parseRequestHead("GET /a%20b HTTP/1.1\r\nHost: h\r\n\r\n", plain).kind, HeadResult::kComplete);
  EXPECT_EQ(plain.rawPath, "");  // the default encoding needs no raw form

  Request absolute;
  ASSERT_EQ(parseRequestHead("GET http://other:1/p?q HTTP/1.1\r\nHost: h\r\n\r\n", absolute).kind,
            HeadResult::kComplete);
  // A target in absolute form brings its own authority, which takes precedence over the Host
  // field: other:1 replaces h.
  EXPECT_EQ(absolute.host, "other:1");
  EXPECT_EQ(absolute.path, "/p");
  EXPECT_EQ(absolute.rawQuery, "q");
}

TEST(RequestHead, KeepAlive) {
  struct Case {
    std::string head;
    // HTTP/1.1 stays open unless Connection names close, and HTTP/1.0 closes unless it names
    // keep-alive. Either may be one item of a list, in any letter case.
    bool keep;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive, foo\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    Request r;
    EXPECT_EQ(parseRequestHead(c.head, r).keepAlive, c.keep) << c.head;
  }
}

TEST(ChunkedDecoder, Framing) {
  struct Case {
    // Sizes are hexadecimal, so A announces ten bytes. Signs, prefixes, blanks and an empty size
    // are refused. 10000000000000000 is 2^64, one more than uint64_t holds; ffffffffffffffff would
    // still fit, yet it must be refused too.
    std::string in;
    bool ok;
    std::string body;
  } cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", true, "hello"},
      {"5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", true, "hello world"},
      {"A\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n", true, "0123456789"},
      {"0\r\n\r\n", true, ""},
      {"0x5\r\nhello\r\n0\r\n\r\n", false, ""},
      {"+5\r\nhello\r\n0\r\n\r\n", false, ""},
      {" 5\r\nhello\r\n0\r\n\r\n", false, ""},
      {"5 \r\nhello\r\n0\r\n\r\n", false, ""},
      {"5\nhello\r\n0\r\n\r\n", false, ""},
      {"5\r\nhelloX\r\n0\r\n\r\n", false, ""},
      {"5\r\nhello\n0\r\n\r\n", false, ""},
      {"\r\nhello\r\n0\r\n\r\n", false, ""},
      {"10000000000000000\r\n", false, ""},
      {"ffffffffffffffff\r\n", false, ""},
      {"0\r\n\n", false, ""},
  };
  for (const auto& c : cases) {
    ChunkedDecoder d;
    std::string out;
    // npos is the largest size_t, which keeps the output limit out of play in this test.
    d.feed(c.in, out, std::string::npos);
    EXPECT_EQ(d.done(), c.ok) << c.in;
    // The payload is compared only for accepted input, because bytes may already have been
    // appended when the fault turns up, as with the X after hello.
    if (c.ok) {
      EXPECT_EQ(out, c.body);
    }
    // Byte by byte, and cut in two anywhere, give the same reading.
    ChunkedDecoder d2;
    std::string out2;
    // Single bytes make the decoder carry everything in its members, such as a size half read or a
    // CR whose LF is still to come. The loop goes on after a failure, so a failed decoder must not
    // reach done later.
    for (char ch : c.in) d2.feed(std::string_view(&ch, 1), out2, std::string::npos);
    EXPECT_EQ(d2.done(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out2, c.body);
    }
    testing::forEverySplit(c.in, [&](std::string_view first, std::string_view rest) {
      ChunkedDecoder d3;
      std::string out3;
      d3.feed(first, out3, std::string::npos);
      // The first piece may settle the result by itself, through a bad byte or because the cut
      // lies at the very end; only an undecided decoder gets the rest.
      if (!d3.failed() && !d3.done()) d3.feed(rest, out3, std::string::npos);
      EXPECT_EQ(d3.done(), c.ok) << "cut at " << first.size() << ": " << c.in;
      if (c.ok) {
        EXPECT_EQ(out3, c.body) << "cut at " << first.size();
      }
    });
  }
}

TEST(ChunkedDecoder, StopsAtTheEndAndAtTheOutputLimit) {
  ChunkedDecoder d;
  std::string out;
  std::string in = "3\r\nabc\r\n0\r\n\r\nGET / HTTP/1.1";
  // With room for 2 bytes the decoder stops inside the chunk of 3: it takes the size line and
  // "ab", which makes used 5, and leaves c in the input.
  size_t used = d.feed(in, out, 2);
  EXPECT_EQ(out, "ab");
  // The same decoder goes on at c, still owing one byte of the chunk; a new one would read c as a
  // chunk size.
  used += d.feed(std::string_view(in).substr(used), out, 100);
  EXPECT_TRUE(d.done());
  EXPECT_EQ(out, "abc");
  // used now adds up both calls, so what remains is the next request, untouched.
  EXPECT_EQ(in.substr(used), "GET / HTTP/1.1");
}

}  // namespace
}  // namespace http

namespace http {
namespace {

// Field values are checked sixteen bytes at a time: every byte value, at
// every place around a block's edges, must get the answer of the rule
// (visible, obs-text, space and tab pass; other controls and DEL do not).
TEST(RequestHead, EveryByteAtEveryPlaceOfALongValue) {
  // The lengths lie just below, at and just above one block of sixteen, one byte past two blocks,
  // and at exactly three.
  for (size_t len : {15u, 16u, 17u, 33u, 48u}) {
    // At either end a space or tab would count as whitespace around the value and be trimmed, so
    // the places tried are the inner ones.
    for (size_t pos = 1; pos + 1 < len; ++pos) {
      // An int can pass 255 and end the loop, where an unsigned char would wrap to 0.
      for (int b = 0; b < 256; ++b) {
        if (b == '\r' || b == '\n') {
          continue;  // line ends have rules of their own
        }
        std::string value(len, 'v');
        value[pos] = static_cast<char>(b);
        // b is an int, so obs-text from 0x80 up compares as large; as a signed char it would be
        // negative and fall below 0x20.
        const bool allowed = b == '\t' || (b >= 0x20 && b != 0x7f);
        EXPECT_EQ(outcome("GET / HTTP/1.1\r\nHost: h\r\nX-V: " + value + "\r\n\r\n"), allowed ? 0 : 400)
            << "byte " << b << " at " << pos << " of " << len;
      }
    }
  }
}

}  // namespace
}  // namespace http
