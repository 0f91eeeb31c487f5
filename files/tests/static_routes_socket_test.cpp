// The static routes behind the real server and router on a loopback port:
// what a browser sees, byte framing included (file bytes go out with
// sendfile, so the next answer on the connection must start where it should).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/static_routes.h"
#include "lib/http/answers/router.h"
#include "lib/http/runtime/tests/loopback_client.h"
#include "lib/http/server.h"
#include "lib/http/testing.h"
#include "tests/support/temp_dir.h"

namespace files {
namespace {

namespace stdfs = std::filesystem;

using Client = http::testing::LoopbackClient;

// Builds a small site in a temporary folder and runs a real server over it on a second thread, so
// tests talk to it through sockets.
class StaticRoutesSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = tmp_.path();
    stdfs::create_directories(site_ / "assets" / "css");
    stdfs::create_directories(site_ / "images");
    std::ofstream(site_ / "assets" / "css" / "site.css", std::ios::binary) << "body{}\n";
    // 500000 letters in a cycle of 26, so that bytes lost or sent twice spoil the comparison.
    for (int i = 0; i < 500000; ++i) big_ += static_cast<char>('a' + i % 26);
    std::ofstream(site_ / "assets" / "big.js", std::ios::binary) << big_;
    // Eight signature bytes and ten digits make 18, the total the range answer reports.
    std::ofstream(site_ / "images" / "a.png", std::ios::binary) << "\x89PNG\r\n\x1A\n0123456789";
    // Lies beside the two folders, as the target of the paths that try to climb out.
    std::ofstream(site_ / "secret.txt") << "secret";

    router_.handle(kAssetsPrefix, assetsHandler(site_.string()));
    router_.handle(kImagesPrefix, imagesHandler(site_.string()));
    router_.handle("/", [](http::ResponseWriter& w, http::Request&) { w.write("page"); });
    // Port 0 lets the system pick a free port.
    server_ = std::make_unique<http::Server>(
        "127.0.0.1:0", [this](http::ResponseWriter& w, http::Request& r) { router_.serve(w, r); });
    ASSERT_TRUE(server_->listen().ok());
    // listen() has already run, so port() is known before a test connects.
    thread_ = std::thread([this] { server_->serve(); });
  }
  void TearDown() override {
    // stop() lets serve() return, the join waits for that, and then the server can be destroyed.
    // Another order would wait forever or destroy the server while its thread still uses it.
    server_->stop();
    thread_.join();
    server_.reset();
  }

  testsupport::TempDir tmp_{"tavin-site-"};
  stdfs::path site_;
  std::string big_;
  http::Router router_;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

TEST_F(StaticRoutesSocketTest, FilesRangesAndHeadOnOneConnection) {
  Client c(server_->port());
  c.send("GET /assets/big.js HTTP/1.1\r\nHost: x\r\n\r\n");
  auto big = c.answer();
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.headers.get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(big.body, big_);

  // Both ends of the range count, so 0-9 is ten bytes: the eight of the signature and "01".
  c.send("GET /images/a.png HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n");
  auto part = c.answer();
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.headers.get("Content-Range"), "bytes 0-9/18");
  EXPECT_EQ(part.body, "\x89PNG\r\n\x1A\n01");

  c.send("HEAD /assets/big.js HTTP/1.1\r\nHost: x\r\n\r\n");
  // An answer to HEAD names a length but carries no body; the flag keeps the client from waiting
  // for one. The 304 below needs the same.
  auto head = c.answer(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.get("Content-Length"), std::to_string(big_.size()));

  // site.css was written before big.js, so the date of big.js is not earlier than its own, and the
  // answer is 304.
  c.send("GET /assets/css/site.css HTTP/1.1\r\nHost: x\r\nIf-Modified-Since: " +
         std::string(big.headers.get("Last-Modified")) + "\r\n\r\n");
  auto css = c.answer(true);
  EXPECT_EQ(css.status, 304);
  EXPECT_FALSE(css.headers.has("Content-Type"));
}

// The relative locations resolve against the request: "../site.css" from /assets/css/site.css/
// leads to /assets/css/site.css. No index.html exists in images, so that redirect goes by the name
// alone.
TEST_F(StaticRoutesSocketTest, RedirectsAndRefusals) {
  Client c(server_->port());
  struct Case {
    const char* target;
    int status;
    const char* location;
  } cases[] = {
      {"/assets", 301, "/assets/"},
      {"/assets/css?v=2", 301, "css/?v=2"},
      {"/assets/css/site.css/", 301, "../site.css"},
      {"/images/index.html", 301, "./"},
      {"/assets/%2e%2e/secret.txt", 404, nullptr},
      {"/assets/..%2fsecret.txt", 404, nullptr},
      {"/%61ssets/css/site.css", 404, nullptr},
      {"/assets/CON", 404, nullptr},
  };
  for (const auto& k : cases) {
    c.send(std::string("GET ") + k.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    auto a = c.answer();
    EXPECT_EQ(a.status, k.status) << k.target;
    if (k.location) {
      EXPECT_EQ(a.headers.get("Location"), k.location) << k.target;
    }
    EXPECT_EQ(a.raw.find("secret\n"), std::string::npos);
    // The blank line ends the headers, so this would match a body that starts with the file's
    // text.
    EXPECT_EQ(a.raw.find("\r\n\r\nsecret"), std::string::npos);
  }
}

// A client that stops reading in the middle of a large file holds no
// thread while it dawdles; when it reads on, it gets every byte, and the
// answer to its next (pipelined) request starts right after them.
TEST_F(StaticRoutesSocketTest, SlowReaderOfALargeFileHoldsNoThread) {
  std::string large(24 << 20, '\0');
  // The i / 4096 term breaks the letter pattern at each 4096-byte boundary, so a misplaced block
  // is likely to show.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('A' + (i * 7 + i / 4096) % 26);
  std::ofstream(site_ / "assets" / "large.bin", std::ios::binary) << large;
  auto threads = [] {
    size_t n = 0;
    // Linux keeps one entry here for each thread of the process.
    for (auto& e : stdfs::directory_iterator("/proc/self/task")) n += e.exists();
    return n;
  };

  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 6; ++i) {
    slow.push_back(std::make_unique<Client>(server_->port()));
    // Both requests go out at once, and nothing is read from these clients until the last loop.
    slow.back()->send(
        "GET /assets/large.bin HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /assets/css/site.css HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  // Gives the server time to fill the socket buffers and stall on all six downloads.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Counted while the downloads are stalled. With 8 hardware threads the limit below is 12.
  const size_t during = threads();
  Client other(server_->port());
  other.send("GET /assets/css/site.css HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(other.answer().body, "body{}\n");
  // The test's own threads, the server's event-loop threads and its
  // watchdog: none started for the six stalled downloads.
  EXPECT_LE(during, 2 + std::thread::hardware_concurrency() + 2);

  for (auto& c : slow) {
    auto a = c->answer();
    EXPECT_EQ(a.status, 200);
    // Compared as a bool, so a failure prints the size and not 24 MiB of text.
    EXPECT_TRUE(a.body == large) << "body of " << a.body.size() << " bytes differs";
    EXPECT_EQ(c->answer().body, "body{}\n");
  }
}

}  // namespace
}  // namespace files
