/*
 * Checks how a request is routed and which lane it waits in. Stub handlers echo their name and
 * path, so the response body shows both which handler the router picked and what path it passed
 * on. Redirects are judged by their Location header instead. The lane test needs real files, since
 * requestLane() is given the site's folder and its answer depends on what is there, so it builds a
 * small site in a temporary folder first.
 */
#include "server/routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "lib/http/testing.h"
#include "tests/support/temp_dir.h"

namespace server {
namespace {

// Each stub handler answers with its own name and the path it was given.
http::Handler named(std::string name) {
  // Captures the name by copy, because the handler outlives this call inside the router.
  return [name](http::ResponseWriter& w, http::Request& r) { w.write(name + " " + r.path); };
}

// The stubs are given by position, so their order has to match the handler fields that
// registerRoutes() takes; a swap would show up as a wrong name in the bodies below.
http::Router siteRouter() {
  http::Router router;
  registerRoutes(router, {named("assets"), named("images"), named("branches"), named("login"), named("logout"),
                          named("page")});
  return router;
}

// Routes match exactly and by case: "/api/branches/" and "/LOGIN" fall through to the page
// handler. A literal ".." is resolved by a redirect, while "%2e%2e" is not redirected and reaches
// the handler decoded, as "/x/../y". A redirect keeps the query, so "/assets?v=2" goes to
// "/assets/?v=2", and writes a backslash as %5C in the path and in the query alike.
TEST(Routes, DispatchAndCanonicalRedirects) {
  const http::Router router = siteRouter();
  struct Case {
    std::string method, target;
    int status;
    // The whole body for a 200, the Location header for a 301.
    std::string bodyOrLocation;
  } cases[] = {
      {"GET", "/assets/css/site.css", 200, "assets /assets/css/site.css"},
      {"GET", "/images/logo.png", 200, "images /images/logo.png"},
      {"GET", "/api/branches?pr_code=13", 200, "branches /api/branches"},
      {"POST", "/login", 200, "login /login"},
      {"GET", "/logout", 200, "logout /logout"},
      {"GET", "/quorval/main.html", 200, "page /quorval/main.html"},
      {"GET", "/api/branches/", 200, "page /api/branches/"},
      {"GET", "/LOGIN", 200, "page /LOGIN"},
      {"GET", "/x/%2e%2e/y", 200, "page /x/../y"},
      {"GET", "/x\\main.html", 200, "page /x\\main.html"},
      {"GET", "/assets", 301, "/assets/"},
      {"GET", "/assets?v=2", 301, "/assets/?v=2"},
      {"GET", "/images", 301, "/images/"},
      {"GET", "/assets/../quorval/main.html", 301, "/quorval/main.html"},
      {"GET", "//quorval//main.html", 301, "/quorval/main.html"},
      // Never a location a browser reads as another site ("//host", "/\host").
      {"GET", "//evil.example/.", 301, "/evil.example"},
      {"GET", "/\\evil.example/.", 301, "/%5Cevil.example"},
      {"GET", "/\\/evil.example/.", 301, "/%5C/evil.example"},
      {"GET", "/assets?\\x", 301, "/assets/?%5Cx"},
      {"GET", "/a/./b?q=1", 301, "/a/b?q=1"},
      {"GET", "http://h/assets", 301, "/assets/"},
      {"GET", "http://h", 301, "/"},
  };
  for (const auto& c : cases) {
    auto t = http::testing::makeRequest(c.method, c.target, "");
    auto a = http::testing::serve([&](http::ResponseWriter& w, http::Request& r) { router.serve(w, r); },
                                  t.request);
    // The target is printed on failure because the loop would otherwise not tell which case broke.
    EXPECT_EQ(a.status, c.status) << c.target;
    if (c.status == 301)
      EXPECT_EQ(std::string(a.headers.get("Location")), c.bodyOrLocation) << c.target;
    else
      EXPECT_EQ(a.body, c.bodyOrLocation) << c.target;
  }
}

// The lane goes by what the request will do in the site's folder: a page to
// render, a listing to make, or only a file (or a redirect, or an error) to
// send, which must never wait behind listings.
TEST(Routes, Lanes) {
  testsupport::TempDir site;
  // Creates the parent folders first, since an ofstream does not make them and would fail without
  // a word. One byte is enough content: the cases differ by which files exist, not by what they
  // hold.
  auto put = [&](const std::string& name) {
    const std::filesystem::path p = site.path() / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << "x";
  };
  for (const char* f : {"quorval/index.html", "quorval/main.html", "quorval/branches.html", "quorval/css/site.css",
                        "quorval/js/app.js", "branches.html", "favicon.ico", "report", "docs/index.html",
                        "assets/site.css", "assets/dir/index.html", "images/a/b.png", "images/icons/i.png"})
    put(f);
  // Two folders without an index.html, so their slash-ended paths are listings. The name "list.d"
  // has a dot in it to show that a folder is not taken for a file by its name.
  std::filesystem::create_directories(site.path() / "assets/empty");
  std::filesystem::create_directories(site.path() / "list.d");

  // Small differences in a request change its lane. POST "/login" needs the database lane but GET
  // does not; "/branches" goes with "/branches.html", yet "/quorval/branches.html" is compute
  // work. "/assets/dir/" has an index.html to send and takes no lane, whereas "/images/icons/"
  // holds only i.png and has to be listed. Without its final slash "/quorval/css" takes no lane
  // either.
  struct Case {
    std::string method, target;
    const http::Lane* want;
  } cases[] = {
      {"GET", "/api/branches?pr_code=40", &kDatabaseLane},
      {"POST", "/login", &kDatabaseLane},
      {"GET", "/login", kNoLane},
      {"GET", "/logout", kNoLane},
      {"GET", "/branches.html", &kDatabaseLane},
      {"GET", "/branches", &kDatabaseLane},
      {"GET", "/quorval/main.html", &kComputeLane},
      {"GET", "/quorval/main", &kComputeLane},
      {"HEAD", "/quorval/main.html", &kComputeLane},
      {"GET", "/quorval/branches.html", &kComputeLane},
      {"GET", "/quorval/index.html", &kComputeLane},  // by its name the sign-in page is rendered
      // only a file to send: the sign-in form, the back office's own files
      {"GET", "/", kNoLane},
      {"GET", "/?next=1", kNoLane},
      {"GET", "/quorval/", kNoLane},
      {"GET", "/quorval/css/site.css", kNoLane},
      {"GET", "/quorval/js/app.js", kNoLane},
      {"GET", "/favicon.ico", kNoLane},
      {"GET", "/report", kNoLane},
      {"GET", "/docs/", kNoLane},
      {"GET", "/assets/site.css", kNoLane},
      {"GET", "/images/a/b.png", kNoLane},
      {"GET", "/assets/dir/", kNoLane},
      // nothing there, or a redirect
      {"GET", "/missing.html", kNoLane},
      {"GET", "/nothing/", kNoLane},
      {"GET", "/assets/nothing/", kNoLane},
      {"GET", "/api/branches/", kNoLane},
      {"GET", "/quorval/css", kNoLane},
      {"GET", "/assets/empty", kNoLane},
      {"GET", "/assets/site.css/", kNoLane},
      {"GET", "/x/../y/", kNoLane},
      // listings
      {"GET", "/assets/", &kComputeLane},
      {"GET", "/assets/empty/", &kComputeLane},
      {"GET", "/images/icons/", &kComputeLane},
      {"GET", "/quorval/css/", &kComputeLane},
      {"GET", "/list.d/", &kComputeLane},
  };
  for (const auto& c : cases) {
    auto t = http::testing::makeRequest(c.method, c.target, "");
    // Lanes are compared by name so that a failure prints something readable; a null lane, which
    // stands for no waiting, becomes "none".
    auto name = [](const http::Lane* lane) { return std::string(lane ? lane->name : "none"); };
    EXPECT_EQ(name(requestLane(t.request, site.str())), name(c.want)) << c.method << " " << c.target;
  }
}

// "*" is not a path, so it can't be matched like the other targets. OPTIONS gets an empty 200 that
// leaves the connection open, and its explicit Content-Length of 0 tells the client that no body
// follows. GET gets an empty 400 and the connection is closed.
TEST(Routes, AsteriskTarget) {
  const http::Router router = siteRouter();
  // Takes a raw request head, down to the blank line that ends it, so that "*" goes through the
  // request parser as a client would send it.
  auto run = [&](const std::string& head) {
    auto t = http::testing::makeRequest(head);
    return http::testing::serve([&](http::ResponseWriter& w, http::Request& r) { router.serve(w, r); },
                                t.request);
  };
  auto options = run("OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(std::string(options.headers.get("Content-Length")), "0");
  EXPECT_FALSE(options.closeAfter);
  auto get = run("GET * HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(get.status, 400);
  EXPECT_EQ(get.body, "");
  EXPECT_EQ(std::string(get.headers.get("Connection")), "close");
  EXPECT_TRUE(get.closeAfter);
}

}  // namespace
}  // namespace server
