/*
 * Serves complete requests and checks the bytes that ResponseWriter, redirect and plainError put
 * out. In each test makeRequest builds a request, serve runs a handler on it, and the resulting
 * Answer gives status, headers, body, raw bytes and whether the connection closes. The Framing
 * tests vary write sizes, method and HTTP version around two limits: 512 bytes for guessing the
 * type and 2048 for sending a length the handler did not declare. The Answers tests compare whole
 * answers.
 */
#include "lib/http/answers/response_writer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "lib/http/answers/answers.h"
#include "lib/http/testing.h"

namespace http {
namespace {

using testing::Answer;
using testing::makeRequest;
using testing::serve;

// Removes the Date line so that answers compare byte for byte.
std::string withoutDate(const std::string& raw) {
  // The match ends at the first CR LF, so the lines around it stay. Date follows the clock, and
  // answers made in different seconds would differ without this.
  return std::regex_replace(raw, std::regex("Date: [^\r]*\r\n"), "");
}

TEST(Framing, SniffedTypeFromTheFirst512BytesWhateverTheFraming) {
  // An HTML page in writes of the given sizes; past byte 512 come binary
  // bytes, which must not count.
  struct Case {
    // Sizes lie on both sides of 512 and 2048. In {1, 2047, 1} the first write is a lone "<",
    // which by itself sniffs as plain text, so the type has to wait for more bytes; {2000, 2000}
    // passes 2048 only with its second write.
    std::vector<size_t> writes;
  } cases[] = {
      {{511}}, {{512}}, {{513}}, {{2047}}, {{2048}}, {{2049}}, {{5000}},
      {{20, 3000}}, {{300, 300, 300}}, {{2000, 2000}}, {{1, 2047, 1}}, {{600, 2000}},
  };
  const std::string html = "<!DOCTYPE html><p>";
  for (const char* version : {"1.1", "1.0"}) {
    for (const char* method : {"GET", "HEAD"}) {
      for (const auto& c : cases) {
        size_t total = 0;
        for (size_t n : c.writes) total += n;
        // html is 18 bytes, so 494 letters bring the text to 512. A total of 513 then adds one
        // NUL, and 5000 adds 4488.
        std::string body = html + std::string(512 - html.size(), 'a');
        // The comparison keeps the unsigned subtraction from wrapping: for 511 nothing is added,
        // and the resize cuts one letter off.
        body += std::string(total > body.size() ? total - body.size() : 0, '\0');
        body.resize(total);
        auto t = makeRequest(std::string(method) + " / HTTP/" + version + "\r\nHost: h\r\n\r\n");
        Answer a = serve(
            [&](ResponseWriter& w, Request&) {
              size_t at = 0;
              for (size_t n : c.writes) {
                w.write(std::string_view(body).substr(at, n));
                at += n;
              }
            },
            t.request);
        SCOPED_TRACE(std::string(version) + " " + method + " " + std::to_string(c.writes.front()) + " of " +
                     std::to_string(total));
        EXPECT_EQ(a.headers.get("Content-Type"), "text/html; charset=utf-8");
      }
    }
  }
}

// An undeclared body of up to 2048 bytes gets a Content-Length; at 2049 an HTTP/1.1 answer turns
// chunked and an HTTP/1.0 one ends by closing. HEAD gives the length for 10 written bytes but
// leaves it out for 5000 undeclared ones, and for an empty body, where GET says 0. The 1.0 rows
// close even with a length, since their requests do not ask for keep-alive.
TEST(Framing, LengthChunkedOrClose) {
  struct Case {
    std::string version;  // "1.1" or "1.0"
    std::string method;
    size_t bodySize;
    bool setLength;
    std::string expectLength;  // Content-Length value, "" when absent
    bool chunked;
    bool close;
  } cases[] = {
      {"1.1", "GET", 0, false, "0", false, false},
      {"1.1", "GET", 1, false, "1", false, false},
      {"1.1", "GET", 2048, false, "2048", false, false},
      {"1.1", "GET", 2049, false, "", true, false},
      {"1.1", "GET", 100000, false, "", true, false},
      {"1.1", "GET", 100000, true, "100000", false, false},
      {"1.0", "GET", 2048, false, "2048", false, true},
      {"1.0", "GET", 2049, false, "", false, true},
      {"1.1", "HEAD", 0, false, "", false, false},
      {"1.1", "HEAD", 10, false, "10", false, false},
      {"1.1", "HEAD", 5000, false, "", false, false},
      {"1.1", "HEAD", 5000, true, "5000", false, false},
  };
  for (const auto& c : cases) {
    auto t = makeRequest(c.method + " / HTTP/" + c.version + "\r\nHost: h\r\n\r\n");
    std::string body(c.bodySize, 'x');
    Answer a = serve(
        [&](ResponseWriter& w, Request&) {
          if (c.setLength) w.header().set("Content-Length", std::to_string(body.size()));
          // 2049 bytes arrive as 1000, 1000 and 49, so the limit is crossed by the sum and not by
          // one large write. With size 0 the handler never calls write.
          for (size_t i = 0; i < body.size(); i += 1000) w.write(std::string_view(body).substr(i, 1000));
        },
        t.request);
    SCOPED_TRACE(c.version + " " + c.method + " " + std::to_string(c.bodySize));
    EXPECT_EQ(a.statusLine, "HTTP/" + c.version + " 200 OK");
    EXPECT_EQ(std::string(a.headers.get("Content-Length")), c.expectLength);
    EXPECT_EQ(a.headers.get("Transfer-Encoding") == "chunked", c.chunked);
    EXPECT_EQ(a.closeAfter, c.close);
    EXPECT_TRUE(a.headers.has("Date"));
    EXPECT_EQ(a.body, c.method == "HEAD" ? "" : body);
  }
}

// Pieces handed over (writeOwned) go out byte for byte as copied ones do,
// whatever the framing, the method, a declared length or what comes after.
TEST(Framing, HandedOverPiecesGoOutAsCopiedOnes) {
  // The declared lengths cover an exact fit (9000), a cut inside a single piece (9000 written,
  // 5000 declared), a cut inside the second piece (50 of its 100 bytes fit into 9050) and an
  // answer that stays 14000 bytes short of 20000.
  struct Case {
    std::vector<size_t> writes;  // sizes, in order; each handed over or copied
    std::string length;          // a Content-Length set by the handler, or ""
  } cases[] = {
      {{100}, ""},        {{2048}, ""},        {{2049}, ""},         {{9000}, ""},          {{16383}, ""},
      {{16384}, ""},      {{40000}, ""},       {{9000, 9000}, ""},   {{100, 9000}, ""},     {{3000, 5, 20000}, ""},
      {{9000}, "9000"},   {{9000}, "5000"},    {{9000, 100}, "9050"}, {{3000, 3000}, "20000"},
  };
  for (const char* method : {"GET", "HEAD"}) {
    for (const char* version : {"1.1", "1.0"}) {
      for (const auto& c : cases) {
        size_t total = 0;
        for (size_t n : c.writes) total += n;
        std::string body;
        // A running alphabet shows up pieces that are lost, repeated or swapped: the second piece
        // of {9000, 9000} starts with 'e', since 9000 % 26 is 4.
        for (size_t i = 0; i < total; ++i) body += static_cast<char>('a' + i % 26);
        auto answer = [&](bool handOver) {
          auto t = makeRequest(std::string(method) + " / HTTP/" + version + "\r\nHost: h\r\n\r\n");
          return serve(
              [&](ResponseWriter& w, Request&) {
                if (!c.length.empty()) w.header().set("Content-Length", c.length);
                size_t at = 0;
                for (size_t n : c.writes) {
                  // A fresh string for each write: writeOwned may take it over, while for write it
                  // is destroyed at the end of this turn, so the writer cannot go on pointing into
                  // it.
                  std::string piece = body.substr(at, n);
                  if (handOver)
                    w.writeOwned(std::move(piece));
                  else
                    w.write(piece);
                  at += n;
                }
              },
              t.request);
        };
        SCOPED_TRACE(std::string(method) + " " + version + " " + std::to_string(c.writes.front()) + " of " +
                     std::to_string(total) + " length " + c.length);
        Answer copied = answer(false), handed = answer(true);
        EXPECT_EQ(withoutDate(handed.raw), withoutDate(copied.raw));
        EXPECT_EQ(handed.closeAfter, copied.closeAfter);
      }
    }
  }
}

// A type set by the handler is kept even where sniffing would say otherwise. An empty write leaves
// the answer without a Content-Type, although detectContentType itself calls empty data plain
// text.
TEST(Framing, SniffsOnlyWithoutAType) {
  struct Case {
    std::string body, presetType, expect;
  } cases[] = {
      {"<!DOCTYPE html><html></html>", "", "text/html; charset=utf-8"},
      {"hello", "", "text/plain; charset=utf-8"},
      {"hello", "application/json", "application/json"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto t = makeRequest("GET", "/", "");
    Answer a = serve(
        [&](ResponseWriter& w, Request&) {
          if (!c.presetType.empty()) w.header().set("Content-Type", c.presetType);
          w.write(c.body);
        },
        t.request);
    EXPECT_EQ(std::string(a.headers.get("Content-Type")), c.expect) << c.body;
  }
}

TEST(Framing, BodylessStatusesAndDeclaredLengths) {
  auto t = makeRequest("GET", "/", "");
  Answer a = serve(
      [](ResponseWriter& w, Request&) {
        w.writeHeader(304);
        // A 304 has no body, so write refuses the bytes, and no length is made up for it either.
        EXPECT_FALSE(w.write("ignored"));
      },
      t.request);
  EXPECT_EQ(a.status, 304);
  EXPECT_FALSE(a.headers.has("Content-Length"));
  EXPECT_EQ(a.body, "");

  // A handler that writes more than it declared is cut at the declared length.
  Answer b = serve(
      [](ResponseWriter& w, Request&) {
        w.header().set("Content-Length", "3");
        // Only three of the six bytes may go out; on a kept connection a client would read the
        // rest as the start of the next answer.
        w.write("abcdef");
      },
      t.request);
  EXPECT_EQ(b.body, "abc");

  // One that writes less leaves a connection that must close.
  Answer c = serve(
      [](ResponseWriter& w, Request&) {
        w.header().set("Content-Length", "10");
        w.write(std::string(3000, 'a'));
        w.write(std::string(3000, 'a'));
      },
      t.request);
  EXPECT_TRUE(c.closeAfter);
}

TEST(Framing, FirstStatusWinsAndHeaderValuesStayOnOneLine) {
  auto t = makeRequest("GET", "/", "");
  Answer a = serve(
      [](ResponseWriter& w, Request&) {
        // CR and LF each become a space, hence the two spaces in the expected value. Sent as they
        // are, they would end the line and make "Injected" a header of its own.
        w.header().set("X-Test", "a\r\nInjected: yes");
        w.writeHeader(404);
        w.writeHeader(500);
      },
      t.request);
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(std::string(a.headers.get("X-Test")), "a  Injected: yes");
  EXPECT_FALSE(a.headers.has("Injected"));
}

// Location and the link in the body are escaped differently: Location turns the Thai bytes into
// %e0 and so on but keeps quotes and angle brackets, while the link keeps the Thai bytes and
// escapes the markup characters. Content-Length counts bytes, so the three Thai letters add nine
// to the 67. Only GET gets the body; HEAD keeps its type without a length, and POST has length 0
// and no type.
TEST(Answers, RedirectBytes) {
  struct Case {
    std::string method, target;
    int status;
    std::string expect;
  } cases[] = {
      {"GET", "/quorval/index.html", 303,
       "HTTP/1.1 303 See Other\r\nLocation: /quorval/index.html\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Content-Length: 46\r\n\r\n<a href=\"/quorval/index.html\">See Other</a>.\n\n"},
      {"HEAD", "/a", 301,
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"},
      {"POST", "/quorval/main.html", 303,
       "HTTP/1.1 303 See Other\r\nLocation: /quorval/main.html\r\nContent-Length: 0\r\n\r\n"},
      {"GET", "/ไทย?a=\"<b>\"", 301,
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /%e0%b9%84%e0%b8%97%e0%b8%a2?a=\"<b>\"\r\n"
       "Content-Type: text/html; charset=utf-8\r\nContent-Length: 67\r\n\r\n"
       "<a href=\"/ไทย?a=&#34;&lt;b&gt;&#34;\">Moved Permanently</a>.\n\n"},
      // "/\evil.example" is another site to a browser; "\" as %5C is not.
      {"GET", "/\\evil.example?a=\\", 301,
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /%5Cevil.example?a=%5C\r\n"
       "Content-Type: text/html; charset=utf-8\r\nContent-Length: 57\r\n\r\n"
       "<a href=\"/%5Cevil.example?a=%5C\">Moved Permanently</a>.\n\n"},
  };
  for (const auto& c : cases) {
    auto t = makeRequest(c.method, "/x", "");
    Answer a = serve([&](ResponseWriter& w, Request& r) { redirect(w, r, c.target, c.status); }, t.request);
    EXPECT_EQ(withoutDate(a.raw), c.expect);
  }
}

TEST(Answers, PlainErrorBytes) {
  auto t = makeRequest("GET", "/x", "");
  Answer a = serve(
      [](ResponseWriter& w, Request&) {
        // plainError has to replace this length: its text is 19 bytes plus a newline, and a client
        // told 999 would wait for 979 more.
        w.header().set("Content-Length", "999");
        plainError(w, "pr_code is required", 400);
      },
      t.request);
  EXPECT_EQ(withoutDate(a.raw),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Length: 20\r\n\r\npr_code is required\n");
}

}  // namespace
}  // namespace http
