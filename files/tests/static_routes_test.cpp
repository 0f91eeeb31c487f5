// The two routes against a site directory made for the test: they must read
// "assets" and "images" inside the site's folder and strip their own prefix.
#include "files/static_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/http/testing.h"
#include "tests/support/temp_dir.h"

namespace files {
namespace {

namespace stdfs = std::filesystem;

// Calls the handlers directly, with no router or socket between, so a path reaches them exactly as
// the test writes it, ".." included.
class StaticRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = tmp_.path();
    stdfs::create_directories(site_ / "assets" / "css");
    stdfs::create_directories(site_ / "images");
    std::ofstream(site_ / "assets" / "css" / "site.css", std::ios::binary) << "body{}\n";
    std::ofstream(site_ / "images" / "a.png", std::ios::binary) << "\x89PNG\r\n\x1A\n0123456789";
    std::ofstream(site_ / "secret.txt") << "secret";
  }

  http::Handler assets() const { return assetsHandler(site_.string()); }
  http::Handler images() const { return imagesHandler(site_.string()); }

  // Returns the whole answer as raw bytes, status line and headers included.
  std::string get(const http::Handler& h, const std::string& path, const std::string& range = "",
                  const std::string& rawPath = "") {
    http::testing::MemoryTransport t;
    http::ResponseWriter w(t, http::RequestInfo{});
    http::Request r;
    r.method = "GET";
    r.path = path;
    // Carries the path as the client spelled it, for the case with an escaped prefix; the other
    // calls leave it empty.
    r.rawPath = rawPath;
    if (!range.empty()) r.header.add("Range", range);
    h(w, r);
    // Must come before the bytes are read, so that the answer is complete.
    w.finish();
    return t.bytes;
  }

  testsupport::TempDir tmp_{"tavin-site-"};
  stdfs::path site_;
};

TEST_F(StaticRoutesTest, ServesBothFolders) {
  std::string css = get(assets(), "/assets/css/site.css");
  EXPECT_EQ(css.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(css.find("Content-Type: text/css; charset=utf-8\r\n"), std::string::npos);
  EXPECT_EQ(css.substr(css.size() - 7), "body{}\n");

  std::string png = get(images(), "/images/a.png", "bytes=0-9");
  EXPECT_EQ(png.substr(0, 29), "HTTP/1.1 206 Partial Content\r");
  EXPECT_NE(png.find("Content-Range: bytes 0-9/18\r\n"), std::string::npos);
  // The body ends the answer, so its last ten bytes are the requested range.
  EXPECT_EQ(png.substr(png.size() - 10), "\x89PNG\r\n\x1A\n01");
}

TEST_F(StaticRoutesTest, StaysInsideItsFolder) {
  // These files all exist in the site, so a 404 means that the handler refused to leave its
  // folder, not that nothing was there.
  for (const char* path : {"/assets/../secret.txt", "/assets/../images/a.png", "/images/../assets/css/site.css"}) {
    // The letter after the slash picks the handler: 'a' for assets, otherwise images.
    std::string a = get(path[1] == 'a' ? assets() : images(), path);
    EXPECT_EQ(a.substr(0, 22), "HTTP/1.1 404 Not Found") << path;
  }
  // The decoded path fits the prefix but the raw spelling does not, and that is enough for a 404.
  std::string escaped = get(assets(), "/assets/css/site.css", "", "/%61ssets/css/site.css");
  EXPECT_EQ(escaped.substr(0, 22), "HTTP/1.1 404 Not Found");
  std::string dir = get(assets(), "/assets/css");
  EXPECT_NE(dir.find("Location: css/\r\n"), std::string::npos);
}

}  // namespace
}  // namespace files
