/*
 * Tests file delivery on two levels: helper functions on tables of inputs, and whole requests
 * against a site written to a temporary folder. For a request, run() builds the Request, lets the
 * handler answer into a MemoryTransport and has parseAnswer split the bytes into the Answer that
 * the tests look at. FileServerTest writes the site before each test and mounts it under
 * "/assets/", with a secret file beside the served folder. Modification times are set by hand
 * where a test compares dates.
 */
#include "lib/http/files/file_server.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>  // geteuid
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/log.h"
#include "lib/http/message/http_date.h"
#include "lib/http/testing.h"
#include "tests/support/file_time.h"
#include "tests/support/temp_dir.h"

namespace http {
namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;

// ---- pure pieces ----

TEST(FileServerPieces, ContainsDotDot) {
  // The near misses matter as much as the hits: "..b", "b.." and "..." are ordinary names and must
  // stay servable.
  struct Case {
    const char* path;
    bool dotdot;
  } cases[] = {
      {"/a/../b", true}, {"..", true},       {"/a/..", true},     {"/a\\..\\b", true}, {"\\..", true},
      {"/a/b", false},   {"/a/..b", false},  {"/a/b../", false},  {"/.../", false},    {"", false},
      {"/a/./b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(containsDotDot(c.path), c.dotdot) << c.path;
}

TEST(FileServerPieces, ReservedDeviceNames) {
  for (const char* n : {"CON", "con", "Prn", "aux", "NUL", "nul.txt", "COM1", "com9", "LPT1", "lpt9.log",
                        "CONIN$", "conout$", "CON .txt", "COM\xC2\xB9"})
    EXPECT_TRUE(isReservedDeviceName(n)) << n;
  // Only the digits 1 to 9 make a port name, so COM0 and COM10 pass. In "a.con" the reserved word
  // is the extension, which does not count.
  for (const char* n : {"CONS", "console", "COM0", "COM10", "LPT", "nul_", "a.con", "", "xcon"})
    EXPECT_FALSE(isReservedDeviceName(n)) << n;
}

TEST(FileServerPieces, MapToFile) {
  struct Case {
    const char* folder;
    // A std::string, so that the row with a NUL keeps its full length. As a C string it would end
    // at "/a", which is an acceptable name.
    std::string path;
    std::optional<std::string> name;
  } cases[] = {
      {"assets", "/", "assets"},
      {"assets", "/css/site.css", "assets/css/site.css"},
      {"assets", "/a b/ü.png", "assets/a b/ü.png"},
      {"", "/x", "./x"},
      {"assets", "/c:x", std::nullopt},
      {"assets", "/a\\b", std::nullopt},
      {"assets", "/a\0b"s, std::nullopt},
      {"assets", "/con", std::nullopt},
      {"assets", "/css/NUL.css", std::nullopt},
      {"assets", "/lpt3/x", std::nullopt},
      {"assets", "/console", "assets/console"},
  };
  for (const auto& c : cases) EXPECT_EQ(mapToFile(c.folder, c.path), c.name) << c.path;
}

// An alias is a name that Windows would open as a different one. Dots or spaces at the end of an
// element count, in folders too, but the elements "." and ".." do not. A colon passes only
// directly after a single leading drive letter, so "1:/x" is an alias.
TEST(FileServerPieces, WindowsAliases) {
  const std::pair<std::string, bool> cases[] = {
      {"assets/a.txt", false},       {"./assets/a.txt", false},     {"../site/a.txt", false},
      {"C:/site/a.txt", false},      {"c:\\site\\a.txt", false},  {"", false},
      {"assets/.hidden", false},     {"assets/a.b.c", false},       {"assets/a.txt.", true},
      {"assets/a.txt ", true},       {"assets/a.txt. ", true},      {"assets./a.txt", true},
      {"assets /a.txt", true},       {"assets\\a.txt.", true},     {"assets/...", true},
      {"assets/a.txt::$DATA", true}, {"assets/a:b", true},          {"C:/site/a.txt:x", true},
      {"1:/x", true},
  };
  for (const auto& [name, alias] : cases) EXPECT_EQ(fs::hasWindowsAlias(name), alias) << name;
}

// Trailing slashes are dropped before the last element is taken, so "/app.js/" and "/app.js" give
// the same name.
TEST(FileServerPieces, LastElement) {
  struct Case {
    const char* path;
    const char* last;
  } cases[] = {{"/a/b", "b"}, {"/a/b/", "b"}, {"/", "/"}, {"//", "/"}, {"", "."}, {"css", "css"}, {"/app.js/", "app.js"}};
  for (const auto& c : cases) EXPECT_EQ(lastElement(c.path), c.last) << c.path;
}

TEST(FileServerPieces, StripPrefix) {
  struct Case {
    const char* path;
    // Empty when the request has no separate raw form; then the decoded path alone decides. When
    // present it must carry the prefix literally and loses it as well, keeping its escapes:
    // "a%2Fb" stays distinct from "a/b".
    const char* rawPath;
    bool ok;
    const char* newPath;
    const char* newRaw;
  } cases[] = {
      {"/assets/css/a.css", "", true, "css/a.css", ""},
      {"/assets/", "", true, "", ""},
      {"/assets/a b.png", "/assets/a%20b.png", true, "a b.png", "a%20b.png"},
      {"/assets/a/b", "/assets/a%2Fb", true, "a/b", "a%2Fb"},
      {"/assets/x", "/%61ssets/x", false, "", ""},
      {"/images/x", "", false, "", ""},
      {"/assets", "", false, "", ""},
  };
  for (const auto& c : cases) {
    Request r;
    r.path = c.path;
    r.rawPath = c.rawPath;
    r.rawQuery = "v=2";
    auto s = stripPrefix(r, "/assets/");
    ASSERT_EQ(s.has_value(), c.ok) << c.path;
    if (!s) continue;
    EXPECT_EQ(s->path, c.newPath);
    EXPECT_EQ(s->rawPath, c.newRaw);
    EXPECT_EQ(s->rawQuery, "v=2");
    EXPECT_EQ(r.path, c.path) << "the original stays as it was";
  }
}

TEST(FileServerPieces, ListingBytes) {
  // Given out of order on purpose. The expected order goes by bytes: "100%" before "Z" before "a",
  // and "ü" last because its UTF-8 bytes lie above ASCII. "a:b" is linked as "./a:b", since a
  // browser would take "a:" for a URL scheme.
  std::vector<fs::DirEntry> entries = {
      {"b.txt", false}, {"a&b <c>.txt", false}, {"sub", true}, {"q\"'.css", false},
      {"a:b", false},   {"ü.png", false},       {"Z", false},  {"100%", false},
  };
  EXPECT_EQ(directoryListing(entries),
            "<!doctype html>\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n"
            "<a href=\"100%25\">100%</a>\n"
            "<a href=\"Z\">Z</a>\n"
            "<a href=\"a&amp;b%20%3Cc%3E.txt\">a&amp;b &lt;c&gt;.txt</a>\n"
            "<a href=\"./a:b\">a:b</a>\n"
            "<a href=\"b.txt\">b.txt</a>\n"
            "<a href=\"q%22%27.css\">q&#34;&#39;.css</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "<a href=\"%C3%BC.png\">ü.png</a>\n"
            "</pre>\n");
  EXPECT_EQ(directoryListing({}),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n</pre>\n");
}

// A link's target is the name escaped as a URL path and then for the
// attribute: what the browser reads back is the path, never a character
// reference the name spelled, so no name becomes a "javascript:" link or a
// link to another name.
TEST(FileServerPieces, ListingLinksOfHostileNames) {
  struct Case {
    std::string name;
    bool dir;
    std::string href;  // as written in the attribute
  } cases[] = {
      {"javascript&colon;alert(document.domain)", false, "javascript&amp;colon;alert%28document.domain%29"},
      {"&#106;avascript&#58;alert(1)", false, "&amp;%23106;avascript&amp;%2358;alert%281%29"},
      {"&amp;", false, "&amp;amp;"},
      {"&lt;b&gt;", false, "&amp;lt;b&amp;gt;"},
      {"&quot;dir", true, "&amp;quot;dir/"},
      {"javascript:alert(1)", false, "./javascript:alert%281%29"},
      {"\"><img src=x onerror=alert(1)>", false, "%22%3E%3Cimg%20src=x%20onerror=alert%281%29%3E"},
      {"it's", false, "it%27s"},
      {"a\x01" "b\tc\x7f\n", false, "a%01b%09c%7F%0A"},
      {"sp ace", false, "sp%20ace"},
      {"100%", false, "100%25"},
      {"what?x#y", false, "what%3Fx%23y"},
      {"\xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2", false, "%E0%B9%84%E0%B8%97%E0%B8%A2"},
  };
  for (const auto& c : cases) {
    const std::string page = directoryListing({{c.name, c.dir}});
    const size_t at = page.find("<a href=\"");
    // The link is cut at the first quote followed by ">". Had a name put these characters out
    // unescaped, the piece would end early and the comparison would fail.
    ASSERT_NE(at, std::string::npos) << c.name;
    EXPECT_EQ(page.substr(at, page.find("\">", at) - at), "<a href=\"" + c.href) << c.name;
  }
}

// ---- whole requests against a temporary site ----

struct Answer {
  // Stays 0 when the bytes hold no complete head, so a broken answer fails any check of the
  // status.
  int status = 0;
  std::map<std::string, std::string> headers;  // names as sent
  std::string body;
  std::string raw;
  // Filled in by run() from the transport; the bytes alone cannot tell.
  int sendFileCalls = 0;

  bool has(const std::string& name) const { return headers.count(name) != 0; }
  // Gives "" both for a missing header and for an empty one; has() tells them apart. Both look
  // names up with their exact case.
  std::string get(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Reads just enough HTTP/1.1 for these tests and expects a well-formed answer. Of a header sent
// twice, the last value is kept. A chunked body is decoded in body, while raw keeps the bytes as
// sent.
Answer parseAnswer(const std::string& raw) {
  Answer a;
  a.raw = raw;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  std::string head = raw.substr(0, end);
  a.body = raw.substr(end + 4);
  size_t lineEnd = head.find("\r\n");
  // "HTTP/1.1 " is nine characters long, so the three digits start at index 9.
  a.status = std::atoi(head.substr(9, 3).c_str());
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(": ");
    a.headers[line.substr(0, colon)] = line.substr(colon + 2);
    pos = e + 2;
  }
  if (a.get("Transfer-Encoding") == "chunked") {
    std::string decoded;
    size_t p = 0;
    for (;;) {
      size_t e = a.body.find("\r\n", p);
      size_t n = std::strtoul(a.body.substr(p, e - p).c_str(), nullptr, 16);
      if (n == 0) break;
      decoded += a.body.substr(e + 2, n);
      // Skips the size line's CRLF, the data and the CRLF after it. For "5\r\nhello\r\n0\r\n\r\n",
      // e is 1 and n is 5, so p becomes 10, where the "0" of the last chunk stands.
      p = e + 2 + n + 2;
    }
    a.body = decoded;
  }
  return a;
}

struct Req {
  std::string method = "GET";
  std::string path;
  std::string rawQuery;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string rawPath;
};

// Sends one request through the handler and returns the parsed answer. The preset headers are put
// on the writer before the handler runs, as code around a handler might do.
Answer run(const Handler& h, const Req& q, const std::vector<std::pair<std::string, std::string>>& preset = {}) {
  testing::MemoryTransport t;
  RequestInfo info;
  // The writer is told of HEAD separately from r.method; the two must agree for the answer to go
  // out without its body.
  info.head = q.method == "HEAD";
  ResponseWriter w(t, info);
  for (const auto& [k, v] : preset) w.header().set(k, v);
  Request r;
  r.method = q.method;
  r.path = q.path;
  r.rawPath = q.rawPath;
  r.rawQuery = q.rawQuery;
  r.target = q.path;
  for (const auto& [k, v] : q.headers) r.header.add(k, v);
  StringBody body;
  r.body = &body;
  h(w, r);
  // The answer has to be finished before t.bytes is parsed, or its end could still be outstanding.
  w.finish();
  Answer a = parseAnswer(t.bytes);
  a.sendFileCalls = t.sendFileCalls;
  return a;
}

constexpr int64_t kMod = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

// gtest makes a new object for every test, so each starts from a site written afresh and may add
// files to it.
class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.str();
    site_ = root_ + "/site";
    // Lies beside the served folder, not in it, so a request that climbs out of the site would
    // find it.
    write("secret.txt", "TOP SECRET");
    write("site/app.js", "console.log(1);\n");
    write("site/css/site.css", "body{}\n");
    write("site/doc", "<!DOCTYPE html><p>hi</p>");
    // The s suffix keeps the NUL as a fourth byte; a plain literal would end before it.
    write("site/blob", "\x01\x02\x03\x00"s);
    write("site/empty", "");
    write("site/withindex/index.html", "<p>index</p>");
    write("site/withindex/other.txt", "x");
    write("site/list/b.txt", "b");
    write("site/list/a&b.txt", "a");
    stdfs::create_directories(site_ + "/list/sub");
    // Exactly 100 bytes. From offset 8 on, each byte's value is its own offset, so a range that is
    // off by one shows up. The PNG signature replaces eight bytes with eight, leaving the length
    // unchanged.
    for (int i = 0; i < 100; ++i) png_ += static_cast<char>(i);
    png_.replace(0, 8, "\x89PNG\r\n\x1A\n");
    write("site/a.png", png_);
    write("site/epoch.css", "x");
    setTime("site/epoch.css", 0);
    // Done after all the writing: creating an entry in site/list changes that folder's own
    // modification time, which the listing test compares.
    for (const char* f : {"site/app.js", "site/a.png", "site/doc", "site/empty", "site/list", "site/withindex/index.html"})
      setTime(f, kMod);
    assets_ = stripPrefixAndServe("/assets/", site_);
  }
  void TearDown() override {
    // Gives back the rights that PermissionDenied takes away. In the other tests the file does not
    // exist, and ec absorbs that error.
    std::error_code ec;
    stdfs::permissions(site_ + "/locked.txt", stdfs::perms::owner_all, ec);
  }
  void write(const std::string& rel, const std::string& data) {
    stdfs::path p = testsupport::utf8Path(root_ + "/" + rel);
    stdfs::create_directories(p.parent_path());
    // Binary mode keeps "\n" as one byte on Windows, where text mode would write two and upset the
    // expected lengths.
    std::ofstream(p, std::ios::binary) << data;
  }
  void setTime(const std::string& rel, int64_t t) {
    // A failed ASSERT returns from this helper only; the test is marked as failed, but its caller
    // carries on.
    ASSERT_TRUE(testsupport::setModifiedTime(root_ + "/" + rel, t)) << rel;
  }
  // Everything after the first "?" becomes the query, so a path that itself contains "?" needs a
  // Req built by hand.
  Answer get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {},
             const std::string& method = "GET") {
    Req q;
    q.method = method;
    q.path = path;
    q.headers = std::move(headers);
    size_t qm = q.path.find('?');
    if (qm != std::string::npos) {
      q.rawQuery = q.path.substr(qm + 1);
      q.path.resize(qm);
    }
    return run(assets_, q);
  }

  testsupport::TempDir tmp_{"tavin-files-"};
  std::string root_, site_, png_;
  Handler assets_;
};

// The message is given without the newline that ends the body. The nosniff header is part of what
// is expected, because these messages can answer a request for a file of another type.
void expectPlainError(const Answer& a, int status, const std::string& message) {
  EXPECT_EQ(a.status, status) << a.raw;
  EXPECT_EQ(a.body, message + "\n");
  EXPECT_EQ(a.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(a.get("X-Content-Type-Options"), "nosniff");
}

TEST_F(FileServerTest, SendsAFile) {
  Answer a = get("/assets/app.js");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "console.log(1);\n");
  EXPECT_EQ(a.get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(a.get("Content-Length"), "16");
  EXPECT_EQ(a.get("Accept-Ranges"), "bytes");
  EXPECT_EQ(a.get("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_TRUE(a.has("Date"));
  // No entity tag is sent, which is why the conditional tests below expect a tag in If-Match to
  // fail. Both spellings are looked up because has() is case-sensitive.
  EXPECT_FALSE(a.has("Etag"));
  EXPECT_FALSE(a.has("ETag"));
}

// The last three files have no extension, so their content decides: markup is HTML, control bytes
// are binary, and an empty file counts as plain text.
TEST_F(FileServerTest, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/assets/a.png", "image/png"},
      {"/assets/css/site.css", "text/css; charset=utf-8"},
      {"/assets/doc", "text/html; charset=utf-8"},  // sniffed
      {"/assets/blob", "application/octet-stream"},
      {"/assets/empty", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.path).get("Content-Type"), c.type) << c.path;
}

// A modification time of 0 is taken as "not known" rather than as a date in 1970.
TEST_F(FileServerTest, LastModifiedOmittedForTheEpoch) {
  Answer a = get("/assets/epoch.css");
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(a.has("Last-Modified"));
  // Without a time, If-Modified-Since cannot apply.
  EXPECT_EQ(get("/assets/epoch.css", {{"If-Modified-Since", formatHttpDate(kMod)}}).status, 200);
}

TEST_F(FileServerTest, HeadAndOtherMethods) {
  Answer h = get("/assets/app.js", {}, "HEAD");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.get("Content-Length"), "16");
  EXPECT_EQ(h.body, "");
  // POST is answered like GET here, with the file and its body.
  Answer p = get("/assets/app.js", {}, "POST");
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(p.body, "console.log(1);\n");
}

// Three redirects are covered: a folder gains its slash, a file loses one, and index.html becomes
// its folder. The targets are relative, so they hold under any route prefix: from /assets/app.js/
// the target "../app.js" leads to /assets/app.js. The row for the missing folder shows that
// index.html is redirected without regard to what is on disk.
TEST_F(FileServerTest, Redirects) {
  struct Case {
    const char* path;
    const char* location;
  } cases[] = {
      {"/assets/css", "css/"},
      {"/assets/css?v=2", "css/?v=2"},
      {"/assets/css?a=\\b", "css/?a=%5Cb"},
      {"/assets/app.js/", "../app.js"},
      {"/assets/app.js/?x=1", "../app.js?x=1"},
      {"/assets/index.html", "./"},
      {"/assets/withindex/index.html?a=b", "./?a=b"},
      {"/assets/nothing/index.html", "./"},
  };
  for (const auto& c : cases) {
    Answer a = get(c.path);
    EXPECT_EQ(a.status, 301) << c.path;
    EXPECT_EQ(a.get("Location"), c.location) << c.path;
    EXPECT_EQ(a.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(a.body, "<a href=\""s + c.location + "\">Moved Permanently</a>.\n\n");
  }
  // Names that would mean something else in a URL are escaped as a path
  // element, so following the redirect reaches them.
  struct Named {
    const char* name;
    bool dir;
    const char* location;
    const char* href;  // the body's link: the target before the redirect's escapes
  } named[] = {
      {"x?y", true, "x%3Fy/", "x%3Fy/"},
      {"a#b", true, "a%23b/", "a%23b/"},
      {"100%", true, "100%25/", "100%25/"},
      {"sp ace", true, "sp%20ace/", "sp%20ace/"},
      {"q?.txt", false, "../q%3F.txt", "../q%3F.txt"},
      {"h#.txt", false, "../h%23.txt", "../h%23.txt"},
      {"\xe0\xb8\x81", true, "%e0%b8%81/", "\xe0\xb8\x81/"},
  };
  for (const auto& n : named) {
#ifdef _WIN32
    if (std::string_view(n.name).find('?') != std::string_view::npos) continue;  // no such names on Windows
#endif
    if (n.dir)
      stdfs::create_directories(testsupport::utf8Path(site_ + "/" + n.name));
    else
      write("site/"s + n.name, "x");
    Req q;
    // The slash is wrong on purpose, missing for a folder and extra for a file, since that is what
    // sets off the redirect.
    q.path = "/"s + n.name + (n.dir ? "" : "/");
    q.rawQuery = "v=1";
    Answer a = run(stripPrefixAndServe("/", site_), q);
    EXPECT_EQ(a.status, 301) << n.name;
    // The escape keeps the name apart from the query: for "x?y" the target is "x%3Fy/?v=1", where
    // only the second question mark starts a query.
    EXPECT_EQ(a.get("Location"), n.location + "?v=1"s) << n.name;
    EXPECT_EQ(a.body, "<a href=\""s + n.href + "?v=1\">Moved Permanently</a>.\n\n") << n.name;
  }
  Answer head = get("/assets/css", {}, "HEAD");
  EXPECT_EQ(head.status, 301);
  EXPECT_EQ(head.body, "");
}

TEST_F(FileServerTest, IndexPage) {
  Answer a = get("/assets/withindex/");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "<p>index</p>");
  EXPECT_EQ(a.get("Content-Type"), "text/html; charset=utf-8");
  // This is the time of index.html. SetUp sets none for the folder, so using the folder's time
  // would show here.
  EXPECT_EQ(a.get("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
}

TEST_F(FileServerTest, Listing) {
  Answer a = get("/assets/list/");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.get("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(a.body,
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"a&amp;b.txt\">a&amp;b.txt</a>\n"
            "<a href=\"b.txt\">b.txt</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "</pre>\n");
  // A listing is conditional on the folder's own modification time.
  EXPECT_EQ(get("/assets/list/", {{"If-Modified-Since", formatHttpDate(kMod)}}).status, 304);
  // The folder itself, without an index.html.
  Answer top = get("/assets/");
  EXPECT_EQ(top.status, 200);
  // Only a run of neighbouring entries is compared, because the top folder holds more; a.png, for
  // one, sorts before them.
  EXPECT_NE(top.body.find("<a href=\"app.js\">app.js</a>\n<a href=\"blob\">blob</a>\n<a href=\"css/\">css/</a>\n"),
            std::string::npos)
      << top.body;
  Answer h = get("/assets/list/", {}, "HEAD");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body, "");
}

TEST_F(FileServerTest, RefusalsAndMissingFiles) {
  // The paths with ".." get 404 here, not the 400 of serveFile. Cleaning keeps them within the
  // site, so "../secret.txt" is looked up as "/secret.txt" there, and no such file exists.
  for (const std::string& path : std::vector<std::string>{"/assets/missing", "/assets/a:b", "/assets/con", "/assets/css/Com1.css",
                                 "/assets/x\\y", "/assets/a\0b"s, "/assets/../secret.txt",
                                 "/assets/css/../../secret.txt", "/assets/app.js/x",
                                 // Windows would open app.js or css for these: not found on every system
                                 "/assets/app.js.", "/assets/app.js ", "/assets/app.js. .", "/assets/css./site.css",
                                 "/assets/css /site.css"}) {
    Answer a = get(path);
    expectPlainError(a, 404, "404 page not found");
    // Looks through the whole answer, headers included, not just the body.
    EXPECT_EQ(a.raw.find("TOP SECRET"), std::string::npos);
  }
  // The prefix spelled with escapes does not count.
  Req q;
  q.path = "/assets/app.js";
  q.rawPath = "/%61ssets/app.js";
  expectPlainError(run(assets_, q), 404, "404 page not found");
}

TEST_F(FileServerTest, ErrorMappingDropsFileHeaders) {
  Req q;
  q.path = "/assets/missing";
  Answer a = run(assets_, q,
                 {{"Cache-Control", "max-age=60"}, {"Etag", "\"x\""}, {"Last-Modified", "yesterday"},
                  {"Content-Encoding", "gzip"}, {"Content-Length", "99"}, {"X-Kept", "1"}});
  expectPlainError(a, 404, "404 page not found");
  for (const char* h : {"Cache-Control", "Etag", "Last-Modified", "Content-Encoding"}) EXPECT_FALSE(a.has(h)) << h;
  // The message's 18 characters and its newline; the 99 set beforehand must not survive. X-Kept
  // shows that unrelated headers do.
  EXPECT_EQ(a.get("Content-Length"), "19");
  EXPECT_EQ(a.get("X-Kept"), "1");
}

TEST(FileServerErrors, Mapping) {
  struct Case {
    fs::Errc code;
    int status;
    const char* message;
  } cases[] = {
      {fs::Errc::kNotFound, 404, "404 page not found"},
      {fs::Errc::kPermission, 403, "403 Forbidden"},
      {fs::Errc::kOther, 500, "500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    // Calls serveFsError directly, so that each code can be tested without having to provoke it on
    // disk.
    Handler h = [&](ResponseWriter& w, Request&) { serveFsError(w, make_error_code(c.code)); };
    Answer a = run(h, Req{}, {{"Last-Modified", "x"}, {"Etag", "\"e\""}});
    expectPlainError(a, c.status, c.message);
    EXPECT_FALSE(a.has("Last-Modified"));
    EXPECT_FALSE(a.has("Etag"));
  }
}

TEST_F(FileServerTest, PermissionDenied) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows grants reading by access lists; the read-only attribute set here does not deny it";
#else
  if (geteuid() == 0) GTEST_SKIP() << "root reads everything";
#endif
  write("site/locked.txt", "x");
  stdfs::permissions(site_ + "/locked.txt", stdfs::perms::none);
  expectPlainError(get("/assets/locked.txt"), 403, "403 Forbidden");
}

// Here the served folder itself is a file. Asking for its root is an error of the set-up and gives
// 500 instead of the redirect a file with a slash gets elsewhere; a name below it is simply not
// found.
TEST_F(FileServerTest, FolderThatIsAFile) {
  Handler h = stripPrefixAndServe("/f/", site_ + "/app.js");
  Req q;
  q.path = "/f/";
  expectPlainError(run(h, q), 500, "http: attempting to traverse a non-directory");
  q.path = "/f/x";
  expectPlainError(run(h, q), 404, "404 page not found");
}

// Carries the outcomes of the precondition checks through to the status line: not modified becomes
// 304, a failed condition 412.
TEST_F(FileServerTest, Conditionals) {
  const std::string at = formatHttpDate(kMod), before = formatHttpDate(kMod - 1);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* method;
    int status;
  } cases[] = {
      {"not modified", {{"If-Modified-Since", at}}, "GET", 304},
      {"modified", {{"If-Modified-Since", before}}, "GET", 200},
      {"none-match star", {{"If-None-Match", "*"}}, "HEAD", 304},
      {"none-match star on POST", {{"If-None-Match", "*"}}, "POST", 412},
      {"none-match tag skips the date", {{"If-None-Match", "\"t\""}, {"If-Modified-Since", at}}, "GET", 200},
      {"if-match tag", {{"If-Match", "\"t\""}}, "GET", 412},
      {"if-match star", {{"If-Match", "*"}}, "GET", 200},
      {"unmodified since earlier", {{"If-Unmodified-Since", before}}, "GET", 412},
      {"unmodified since", {{"If-Unmodified-Since", at}}, "GET", 200},
  };
  for (const auto& c : cases) {
    Answer a = get("/assets/app.js", c.headers, c.method);
    EXPECT_EQ(a.status, c.status) << c.what;
    // A 304 keeps Last-Modified but drops the headers that describe a body, as it has none.
    if (c.status == 304) {
      EXPECT_FALSE(a.has("Content-Type")) << c.what;
      EXPECT_FALSE(a.has("Content-Length")) << c.what;
      EXPECT_EQ(a.get("Last-Modified"), at);
      EXPECT_EQ(a.body, "");
    }
    if (c.status == 412) {
      EXPECT_EQ(a.body, "");
    }
  }
}

TEST_F(FileServerTest, SingleRange) {
  Answer a = get("/assets/a.png", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.get("Content-Range"), "bytes 0-9/100");
  EXPECT_EQ(a.get("Content-Length"), "10");
  EXPECT_EQ(a.get("Content-Type"), "image/png");
  EXPECT_EQ(a.body, png_.substr(0, 10));

  // The last 5 of 100 bytes: the start is 100 - 5 = 95, and the last byte named is 99.
  Answer s = get("/assets/a.png", {{"Range", "bytes=-5"}});
  EXPECT_EQ(s.status, 206);
  EXPECT_EQ(s.get("Content-Range"), "bytes 95-99/100");
  EXPECT_EQ(s.body, png_.substr(95));

  // HEAD gets the status and length of the range, not of the whole file.
  Answer h = get("/assets/a.png", {{"Range", "bytes=10-19"}}, "HEAD");
  EXPECT_EQ(h.status, 206);
  EXPECT_EQ(h.get("Content-Length"), "10");
  EXPECT_EQ(h.body, "");
}

TEST_F(FileServerTest, MultipleRanges) {
  Answer a = get("/assets/a.png", {{"Range", "bytes=0-4,10-14"}});
  EXPECT_EQ(a.status, 206);
  const std::string type = a.get("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  // The boundary is random, so the expected body is built from the one received. Its 32 characters
  // are four 32-bit draws in hex.
  const std::string b = type.substr(prefix.size());
  EXPECT_EQ(b.size(), 32u);
  // The CRLF before each later boundary belongs to the framing, not to the part before it, and
  // counts towards Content-Length.
  const std::string expected = "--" + b + "\r\nContent-Range: bytes 0-4/100\r\nContent-Type: image/png\r\n\r\n" +
                               png_.substr(0, 5) + "\r\n--" + b +
                               "\r\nContent-Range: bytes 10-14/100\r\nContent-Type: image/png\r\n\r\n" +
                               png_.substr(10, 5) + "\r\n--" + b + "--\r\n";
  EXPECT_EQ(a.body, expected);
  EXPECT_EQ(a.get("Content-Length"), std::to_string(expected.size()));
  // The length is worked out before sending, so no chunked encoding is needed.
  EXPECT_FALSE(a.has("Transfer-Encoding"));
}

TEST_F(FileServerTest, UnsatisfiableAndIgnoredRanges) {
  expectPlainError(get("/assets/a.png", {{"Range", "bytes=x"}}), 416, "invalid range");
  // An unknown unit is answered with 416, not ignored.
  expectPlainError(get("/assets/a.png", {{"Range", "pages=1"}}), 416, "invalid range");
  // The last byte of the file is 99, so a range starting at 100 misses it. The answer then names
  // the size, from which a client can ask again.
  Answer miss = get("/assets/a.png", {{"Range", "bytes=100-"}});
  expectPlainError(miss, 416, "invalid range: failed to overlap");
  EXPECT_EQ(miss.get("Content-Range"), "bytes */100");

  // An empty file has no byte for a range to name; it is sent whole instead of refused.
  Answer empty = get("/assets/empty", {{"Range", "bytes=0-"}});
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.get("Content-Length"), "0");

  // 61 and 70 bytes make 131, more than the file's 100, so the ranges are dropped and the file is
  // sent whole.
  Answer tooMuch = get("/assets/a.png", {{"Range", "bytes=0-60,30-99"}});
  EXPECT_EQ(tooMuch.status, 200);
  EXPECT_EQ(tooMuch.body, png_);

  // An If-Range that does not match turns the request into one for the whole file, with 200 and no
  // error.
  Answer ifRangeTag = get("/assets/a.png", {{"Range", "bytes=0-9"}, {"If-Range", "\"tag\""}});
  EXPECT_EQ(ifRangeTag.status, 200);
  EXPECT_EQ(ifRangeTag.body, png_);
  Answer ifRangeDate = get("/assets/a.png", {{"Range", "bytes=0-9"}, {"If-Range", formatHttpDate(kMod)}});
  EXPECT_EQ(ifRangeDate.status, 206);
}

TEST_F(FileServerTest, LargeFileIsStreamed) {
  std::string big;
  for (int i = 0; i < 300000; ++i) big += static_cast<char>('a' + i % 26);
  write("site/big.txt", big);
  Answer a = get("/assets/big.txt");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.get("Content-Length"), std::to_string(big.size()));
  EXPECT_EQ(a.body, big);
  EXPECT_EQ(a.sendFileCalls, 1) << "sent from the file, not copied through a buffer";
}

// ---- single-file delivery ----

TEST_F(FileServerTest, SingleFile) {
  // The file is fixed by the handler. The request's path does not choose it but is still checked
  // and used for redirects.
  Handler one = [this](ResponseWriter& w, Request& r) { serveFile(w, r, site_ + "/app.js"); };
  Req q;
  q.path = "/quorval/app.js";
  Answer a = run(one, q);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "console.log(1);\n");

  // Refused although the path plays no part in finding the file; the backslash form counts as
  // well.
  q.path = "/quorval/../x";
  expectPlainError(run(one, q), 400, "invalid URL path");
  q.path = "/quorval\\..\\x";
  expectPlainError(run(one, q), 400, "invalid URL path");

  // The redirect goes by the request's path alone: the file behind it is app.js, not an index
  // page.
  q.path = "/quorval/index.html";
  q.rawQuery = "a=1";
  Answer r = run(one, q);
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.get("Location"), "./?a=1");
}

TEST_F(FileServerTest, SingleFileDirectory) {
  // The name is captured by value, as the returned handler is used after this call has ended.
  auto serve = [this](std::string name) {
    return [this, name](ResponseWriter& w, Request& r) { serveFile(w, r, site_ + name); };
  };
  Req q;
  q.path = "/withindex";
  Answer a = run(serve("/withindex"), q);
  EXPECT_EQ(a.status, 301);
  EXPECT_EQ(a.get("Location"), "withindex/");
  // The last element of an empty path is ".", which gives "./" as the target.
  q.path = "";
  EXPECT_EQ(run(serve("/withindex"), q).get("Location"), "./");
  q.path = "/withindex/";
  EXPECT_EQ(run(serve("/withindex"), q).body, "<p>index</p>");
  q.path = "/list/";
  EXPECT_NE(run(serve("/list"), q).body.find("<a href=\"b.txt\">b.txt</a>"), std::string::npos);
  // Single files are not redirected for a trailing slash.
  q.path = "/app.js/";
  EXPECT_EQ(run(serve("/app.js"), q).status, 200);
  q.path = "/x";
  expectPlainError(run(serve("/nothing"), q), 404, "404 page not found");
  // The s suffix carries the NUL into the name. Cut at that point, the name would be that of the
  // existing app.js, so the 404 shows that it is not shortened.
  expectPlainError(run(serve("/app.js\0.png"s), q), 404, "404 page not found");
}

}  // namespace
}  // namespace http
