// The server over a real loopback socket: framing, persistence, pipelining,
// malformed input and handlers that block or throw.
#include "lib/http/server.h"

#ifdef __linux__
#include <sched.h>
#endif
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "lib/fs/fs.h"
#include "lib/http/answers/answers.h"
#include "lib/http/runtime/tests/loopback_client.h"
#include "lib/http/testing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_count.h"

namespace http {
namespace {

using Client = http::testing::LoopbackClient;

// Echoes method, path and body; special paths block, throw or leave the body.
void testHandler(ResponseWriter& w, Request& r) {
  if (r.path == "/throw") throw std::runtime_error("boom");
  if (r.path == "/sleep") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (r.path == "/spin") {
    // Computes for 800 ms without sleeping.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    volatile uint64_t x = 0;
    while (std::chrono::steady_clock::now() < until) x = x + 1;
  }
  if (r.path == "/len") {
    auto body = readBody(*r.body, 1 << 20);
    w.write(body ? std::to_string(body->size()) + " " + body->substr(0, 8) : body.error().text);
    return;
  }
  if (r.path == "/big") {
    // An answer much larger than what the sockets hold, written in pieces.
    const std::string piece(64 * 1024, 'b');
    w.header().set("Content-Length", std::to_string(64 * piece.size()));
    for (int i = 0; i < 64; ++i) w.write(piece);
    return;
  }
  if (r.path == "/ignore-body") {
    w.write("ignored");
    return;
  }
  auto body = readBody(*r.body, 1 << 20);
  if (!body) return plainError(w, body.error().text, 400);
  w.write(r.method + " " + r.path + " " + *body);
}

size_t threadsNow() { return testsupport::threadCount(); }

// The server's threads once it has answered a request and none has started
// or gone for a moment: the count that threads started later go back to.
// (Counted right after serve() begins, the threads it starts may still be
// on their way; on Windows the event loop also starts one for its timers.)
size_t settledThreads(uint16_t port) {
  http::testing::LoopbackClient c(port);
  c.send("GET /settle HTTP/1.1\r\nHost: x\r\n\r\n");
  c.readAnswer();
  size_t last = threadsNow();
  for (int same = 0; same < 3;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t now = threadsNow();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

// Waits (up to a few seconds) for the thread count to come down below
// `limit`; gives the count then. Threads started for handlers that were busy
// go one at a time once idle, so how soon depends on how many were started.
size_t threadsComeDownBelow(size_t limit) {
  size_t now = threadsNow();
  for (int i = 0; i < 100 && now >= limit; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = threadsNow();
  }
  return now;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.threadKeep = std::chrono::milliseconds(200);
    // The handler that ignores its body says so: that body is not awaited.
    options.bodyLimit = [](const Request& r) -> uint64_t { return r.path == "/ignore-body" ? 0 : 1 << 20; };
    server_ = std::make_unique<Server>("127.0.0.1:0", testHandler, options);
    ASSERT_TRUE(server_->listen().ok());
    thread_ = std::thread([this] { server_->serve(); });
  }
  void TearDown() override {
    server_->stop();
    thread_.join();
    server_.reset();
  }
  uint16_t port() { return server_->port(); }

  static size_t threadCount() { return testsupport::threadCount(); }

  std::unique_ptr<Server> server_;
  std::thread thread_;
};

TEST_F(ServerTest, MalformedRequestsGet400AndClose) {
  for (std::string bad : {"GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\nHost: x\n\n",
                          "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
                          "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n"}) {
    Client c(port());
    c.send(bad);
    std::string all = c.readAll();
    EXPECT_EQ(all.substr(0, 24), "HTTP/1.1 400 Bad Request") << bad;
    EXPECT_NE(all.find("Connection: close"), std::string::npos);
  }
}

TEST_F(ServerTest, OversizedHeadGets431) {
  Client c(port());
  c.send("GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(kMaxHeadBytes, 'a'));
  std::string all = c.readAll();
  EXPECT_EQ(all.substr(0, 44), "HTTP/1.1 431 Request Header Fields Too Large");
}

TEST_F(ServerTest, PersistenceByVersion) {
  {
    Client c(port());
    c.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "GET /a ");
    c.send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "GET /b ");
  }
  {
    Client c(port());
    c.send("GET /a HTTP/1.0\r\n\r\n");
    auto a = testing::parseAnswer(c.readAll());
    EXPECT_EQ(a.statusLine, "HTTP/1.0 200 OK");
    EXPECT_FALSE(a.headers.has("Connection"));
  }
  {
    Client c(port());
    c.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto a = testing::parseAnswer(c.readAnswer());
    EXPECT_EQ(std::string(a.headers.get("Connection")), "keep-alive");
    c.send("GET /b HTTP/1.0\r\n\r\n");
    EXPECT_EQ(testing::parseAnswer(c.readAll()).body, "GET /b ");
  }
}

TEST_F(ServerTest, PipelinedRequestsAnsweredInOrder) {
  Client c(port());
  c.send(
      "POST /1 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "POST /2 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nde\r\n0\r\n\r\n"
      "HEAD /3 HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /ignore-body HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nzzzz"
      "GET /5 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string all = c.readAll();
  std::vector<std::string> bodies;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t headEnd = all.find("\r\n\r\n", pos);
    ASSERT_NE(headEnd, std::string::npos);
    auto a = testing::parseAnswer(all.substr(pos, headEnd + 4 - pos));
    size_t len = a.headers.has("Content-Length") ? std::stoul(std::string(a.headers.get("Content-Length"))) : 0;
    bool head = bodies.size() == 2;
    bodies.push_back(head ? "(head " + std::to_string(len) + ")" : all.substr(headEnd + 4, len));
    pos = headEnd + 4 + (head ? 0 : len);
  }
  std::vector<std::string> expect = {"POST /1 abc", "POST /2 de", "(head 8)", "ignored", "GET /5 "};
  EXPECT_EQ(bodies, expect);
}

// A kept-alive connection reads again as soon as an answer is out, before
// the client can have sent anything. However the next request then comes,
// in pieces with pauses between them, several at once, or more than the
// sockets hold so that the client is held back until the server reads, it
// is answered: no read in the middle of a head or a body waits for an event
// that already went by.
TEST_F(ServerTest, KeptAliveConnectionsTakeTheNextRequestInAnyPieces) {
  const std::string bigHead = "POST /len HTTP/1.1\r\nHost: x\r\nX: " + std::string(900 * 1024, 'h') +
                              "\r\nContent-Length: 1000000\r\n\r\n";
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::vector<std::string> bodies;
  };
  const Case cases[] = {
      {"request line", {"GE", "T /a HTTP/1.1\r\nHost: x\r\n\r\n"}, {"GET /a "}},
      {"head, mid-field and before its end", {"GET /a HTTP/1.1\r\nHo", "st: x\r\n", "\r\n"}, {"GET /a "}},
      {"body", {"POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\n", "abc", "def"}, {"POST /e abcdef"}},
      {"chunked body",
       {"POST /e HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\na", "bc\r\n0\r", "\n\r\n"},
       {"POST /e abc"}},
      {"two at once, the second cut short",
       {"GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HT", "TP/1.1\r\nHost: x\r\n\r\n"},
       {"GET /a ", "GET /b "}},
      {"head and body held back by flow control", {bigHead + std::string(1000000, 'k')}, {"1000000 kkkkkkkk"}},
  };
  for (const Case& c : cases) {
    Client client(port());
    client.noDelay();
    client.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(client.answer().body, "GET /first ") << c.name;
    for (const std::string& piece : c.pieces) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      client.send(piece);
    }
    for (const std::string& body : c.bodies) EXPECT_EQ(client.answer().body, body) << c.name;
  }
}

TEST_F(ServerTest, ExpectContinueOnlyWhenTheBodyIsRead) {
  // The 100 comes from the event loop, before the handler runs: the body
  // is then received without a thread, and the handler gets all of it.
  Client c(port());
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  std::string interim = c.readAnswer();
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("hello");
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "POST /echo hello");
  // Chunked, and a body longer than its handler reads (never asked for).
  Client e(port());
  e.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(e.readAnswer(), "HTTP/1.1 100 Continue\r\n\r\n");
  e.send("3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(testing::parseAnswer(e.readAnswer()).body, "POST /echo abc");
  Client f(port());
  f.send("POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\nExpect: 100-continue\r\n\r\n");
  auto cut = testing::parseAnswer(f.readAll());
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body.rfind("request body cut short", 0), 0u) << cut.body;

  // A handler that ignores the body gets no 100; the connection closes after.
  Client d(port());
  d.send("POST /ignore-body HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  auto a = testing::parseAnswer(d.readAll());
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "ignored");
}

TEST_F(ServerTest, BrokenChunksGet400) {
  Client c(port());
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
  std::string all = c.readAll();
  EXPECT_EQ(all.substr(0, 24), "HTTP/1.1 400 Bad Request");
}

TEST_F(ServerTest, ThrowingHandlerGets500AndServerLivesOn) {
  {
    Client c(port());
    c.send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
    auto a = testing::parseAnswer(c.readAll());
    EXPECT_EQ(a.status, 500);
  }
  Client c(port());
  c.send("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).status, 200);
}

TEST_F(ServerTest, BlockedHandlersDoNotDelayOthers) {
  std::vector<std::future<void>> slow;
  for (int i = 0; i < 8; ++i)
    slow.push_back(std::async(std::launch::async, [this] {
      Client c(port());
      c.send("GET /sleep HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      c.readAll();
    }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Client c(port());
  c.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "GET /fast ");
  // Answered while every slow handler still holds its own thread.
  for (auto& f : slow) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  const size_t peak = threadCount();
  for (auto& f : slow) f.get();
  // Most threads started for the burst go again once idle.
  size_t threads = 0;
  for (int i = 0; i < 100; ++i) {
    threads = threadCount();
    if (threads + 4 <= peak) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LE(threads + 4, peak);
}

#ifdef __linux__
// Pins the test (and the threads it starts) to one processor, so the server
// starts with one thread.
struct OneProcessor {
  cpu_set_t saved;
  OneProcessor() {
    cpu_set_t one;
    EXPECT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &saved)) {
        CPU_SET(cpu, &one);
        break;
      }
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  }
  ~OneProcessor() { sched_setaffinity(0, sizeof saved, &saved); }
};

// On one processor the server starts with one thread; a request that
// computes for long must still not hold up the others.
TEST(ServerOneProcessor, LongComputationDoesNotHoldOthers) {
  OneProcessor pinned;
  Server server("127.0.0.1:0", testHandler);
  ASSERT_TRUE(server.listen().ok());
  std::thread serving([&] { server.serve(); });

  auto spin = std::async(std::launch::async, [&] {
    Client c(server.port());
    c.send("GET /spin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    c.readAll();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Client c(server.port());
  c.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "GET /fast ");
  EXPECT_EQ(spin.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  spin.get();
  server.stop();
  serving.join();
}
#endif

TEST_F(ServerTest, TricklingSmallBodiesHoldNoThread) {
  const size_t before = settledThreads(port());
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<Client>(port()));
    slow.back()->send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\nfirst-half");
  }
  Client c(port());
  c.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "GET /fast ");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LT(threadCount(), before + 10);
  // The rest arrives: each request is answered with its whole body, and the
  // next request on the connection still reads right.
  for (auto& s : slow) s->send("second-hal");
  for (auto& s : slow) EXPECT_EQ(testing::parseAnswer(s->readAnswer()).body, "POST /echo first-halfsecond-hal");
  slow[0]->send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(testing::parseAnswer(slow[0]->readAnswer()).body, "POST /echo abc");
}

TEST_F(ServerTest, HalfSentRequestsHoldNoThread) {
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<Client>(port()));
    idle.back()->send("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
  }
  Client c(port());
  c.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "GET /fast ");
}

TEST_F(ServerTest, TricklingLargeAndChunkedBodiesHoldNoThread) {
  const size_t before = settledThreads(port());
  const std::string half(100 * 1024, 'x');
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 60; ++i) {
    slow.push_back(std::make_unique<Client>(port()));
    if (i % 2 == 0)
      slow.back()->send("POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(2 * half.size()) +
                        "\r\n\r\n" + half);
    else
      slow.back()->send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Client c(port());
  c.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "GET /fast ");
  EXPECT_LT(threadCount(), before + 10);
  for (size_t i = 0; i < slow.size(); ++i) {
    if (i % 2 == 0) {
      slow[i]->send(half);
      EXPECT_EQ(testing::parseAnswer(slow[i]->readAnswer()).body, "204800 xxxxxxxx");
    } else {
      slow[i]->send("2\r\nde\r\n0\r\n\r\n");
      std::string raw = slow[i]->readAnswer();
      EXPECT_EQ(testing::parseAnswer(raw).body, "POST /echo abcde") << raw;
    }
  }
}

TEST_F(ServerTest, ClientsThatDoNotReadHoldNoThread) {
  const size_t before = settledThreads(port());
  std::vector<std::unique_ptr<Client>> sleepy;
  for (int i = 0; i < 8; ++i) {
    sleepy.push_back(std::make_unique<Client>(port()));
    sleepy.back()->send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Client c(port());
  c.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "GET /fast ");
  // Threads started while the answers were being made go again: none is
  // held by a client that does not read.
  EXPECT_LT(threadsComeDownBelow(before + 3), before + 3);
  // Read late, every answer is whole, and the connection goes on.
  for (auto& s : sleepy) {
    auto a = testing::parseAnswer(s->readAnswer());
    EXPECT_EQ(a.body.size(), 64u * 64 * 1024);
    EXPECT_EQ(a.body.find_first_not_of('b'), std::string::npos);
    s->send("GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(testing::parseAnswer(s->readAnswer()).body, "GET /after ");
  }
}

// A server with options of the test's own.
struct OwnServer {
  explicit OwnServer(ServerOptions options, Handler handler = testHandler)
      : server("127.0.0.1:0", std::move(handler), std::move(options)) {
    EXPECT_TRUE(server.listen().ok());
    thread = std::thread([this] { server.serve(); });
  }
  ~OwnServer() {
    server.stop();
    thread.join();
  }
  Server server;
  std::thread thread;
};

TEST(ServerBudget, BigHoldersWaitSmallOnesAreServed) {
  ServerOptions options;
  options.memoryBudget = 8 << 20;
  OwnServer s(options);
  // Unfinished heads far beyond the budget: they stop being read.
  std::vector<std::unique_ptr<Client>> big;
  for (int i = 0; i < 24; ++i) {
    big.push_back(std::make_unique<Client>(s.server.port()));
    big.back()->send("GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(900 * 1024, 'h'));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 20; ++i) {
    Client c(s.server.port());
    c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "POST /echo hello");
  }
  // Once they go, even those that were stopped, the memory comes back for
  // bodies that need it. They reset: a client whose own bytes still wait
  // behind a server that stopped reading cannot get its usual close across
  // (it queues behind them), so only a reset tells the server in time.
  for (auto& b : big) b->resetOnClose();
  big.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string body((1 << 20) - 64, 'k');
  Client c(s.server.port());
  c.send("POST /len HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body);
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, std::to_string(body.size()) + " kkkkkkkk");
}

TEST(ServerBudget, AnswersBeyondItWaitOnDiskNotInAThread) {
  ServerOptions options;
  options.memoryBudget = 2 << 20;
  options.threadKeep = std::chrono::milliseconds(100);
  OwnServer s(options);
  const size_t before = settledThreads(s.server.port());
  std::vector<std::unique_ptr<Client>> sleepy;
  for (int i = 0; i < 6; ++i) {
    sleepy.push_back(std::make_unique<Client>(s.server.port()));
    sleepy.back()->send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the answers are made
  EXPECT_LT(threadsComeDownBelow(before + 3), before + 3);
  Client c(s.server.port());
  c.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "GET /fast ");
  for (auto& k : sleepy) {
    auto a = testing::parseAnswer(k->readAnswer());
    EXPECT_EQ(a.body.size(), 64u * 64 * 1024);
    EXPECT_EQ(a.body.find_first_not_of('b'), std::string::npos);
  }
}

// Points the system's temporary folder (where answers spill) at `folder`
// for one test.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& folder) {
    if (const char* old = std::getenv(kName)) old_ = old;
    set(folder);
  }
  ~TemporaryFolder() { set(old_); }

 private:
#ifdef _WIN32
  static constexpr const char* kName = "TMP";  // GetTempPath looks at it first
  static void set(const std::string& v) { _putenv_s(kName, v.c_str()); }
#else
  static constexpr const char* kName = "TMPDIR";
  static void set(const std::string& v) { v.empty() ? unsetenv(kName) : setenv(kName, v.c_str(), 1); }
#endif
  std::string old_;
};

// Temporary files the process has open in `folder`: on Linux the
// descriptors that point there (nameless files included), on Windows the
// files there, which go when closed.
size_t temporaryFilesOpen(const std::filesystem::path& folder) {
  size_t n = 0;
  std::error_code ec;
#ifdef _WIN32
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
#else
  const std::string prefix = folder.string() + "/";
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code e;
    if (std::filesystem::read_symlink(it->path(), e).string().rfind(prefix, 0) == 0) ++n;
  }
#endif
  return n;
}

TEST(ServerSpill, AnswerOfManyPartsHoldsOneTemporaryFile) {
  testsupport::TempDir dir, site;
  TemporaryFolder tmp(dir.str());
  const std::string content = "0123456789abcdef";
  {
    std::ofstream f(site.path() / "source.bin", std::ios::binary);
    f << content;
  }
  // Parts as a multipart answer has them: a few bytes, then part of a file,
  // many times over; several MiB in all, far more than the sockets hold.
  constexpr int kParts = 8000;
  const std::string partHead(800, 'h');
  std::string expected;
  for (int i = 0; i < kParts; ++i) expected += partHead + content[i % content.size()];
  std::promise<void> handled;
  ServerOptions options;
  options.memoryBudget = 1 << 20;
  OwnServer s(options, [&](ResponseWriter& w, Request&) {
    fs::File file;
    fs::FileInfo info;
    ASSERT_TRUE(fs::open((site.path() / "source.bin").generic_string(), file, info).ok());
    w.header().set("Content-Length", std::to_string(expected.size()));
    for (int i = 0; i < kParts; ++i) {
      if (!w.write(partHead) || !w.sendFile(file.native(), i % content.size(), 1)) break;
    }
    handled.set_value();
  });
  Client c(s.server.port());
  c.send("GET /parts HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(handled.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(temporaryFilesOpen(dir.path()), 1u);
  // Read late, the answer is whole and in order.
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, expected);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(temporaryFilesOpen(dir.path()), 0u);  // taken: the file is closed
}

// Handlers writing 16 MiB answers (more than the system's socket buffers
// take) to clients that do not read; the count of those whose answer was
// cut short (a write failed) once all returned.
int cutAnswers(ServerOptions options, int clients) {
  std::atomic<int> returned{0}, cut{0};
  OwnServer s(std::move(options), [&](ResponseWriter& w, Request&) {
    const std::string piece(64 * 1024, 'b');
    w.header().set("Content-Length", std::to_string(256 * piece.size()));
    bool ok = true;
    for (int i = 0; i < 256 && ok; ++i) ok = w.write(piece);
    if (!ok) ++cut;
    ++returned;
  });
  std::vector<std::unique_ptr<Client>> sleepy;
  for (int i = 0; i < clients; ++i) {
    sleepy.push_back(std::make_unique<Client>(s.server.port()));
    sleepy.back()->send("GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  // Every handler returns while its client still reads nothing.
  for (int i = 0; i < 400 && returned.load() < clients; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(returned.load(), clients) << "handlers wait for clients that do not read";
  // A client that does read is served meanwhile.
  Client c(s.server.port());
  c.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).status, 200);
  // Read late, an answer is whole or ends early with its connection.
  for (auto& k : sleepy) {
    auto a = testing::parseAnswer(k->readAll());
    EXPECT_LE(a.body.size(), 256u * 64 * 1024);
    EXPECT_EQ(a.body.find_first_not_of('b'), std::string::npos);
  }
  return cut.load();
}

TEST(ServerSpill, TemporaryFolderThatCannotBeWrittenCutsAnswersInsteadOfHoldingThreads) {
  testsupport::TempDir dir;
  TemporaryFolder tmp((dir.path() / "missing").string());
  ServerOptions options;
  options.memoryBudget = 2 << 20;
  EXPECT_GT(cutAnswers(options, 6), 0);
}

TEST(ServerSpill, TotalSpilledIsBounded) {
  testsupport::TempDir dir;
  TemporaryFolder tmp(dir.str());
  ServerOptions options;
  options.memoryBudget = 2 << 20;
  options.spillLimit = 8 << 20;  // 1 MiB for one connection
  EXPECT_GT(cutAnswers(options, 6), 0);
}

TEST(ServerGate, RequestsThatMayBlockNeverTakeEveryThread) {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> inside{0}, most{0};
  ServerOptions options;
  static constexpr Lane kDb{"db", 3};
  options.lane = [](const Request& r) { return r.path == "/db" ? &kDb : nullptr; };
  OwnServer s(options, [&](ResponseWriter& w, Request& r) {
    if (r.path == "/db") {
      int now = ++inside;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return open; });
      --inside;
    }
    w.write(r.path);
  });
  const size_t before = threadsNow();
  std::vector<std::future<std::string>> waiting;
  for (int i = 0; i < 40; ++i)
    waiting.push_back(std::async(std::launch::async, [&] {
      Client c(s.server.port());
      c.send("GET /db HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      return testing::parseAnswer(c.readAll()).body;
    }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Client c(s.server.port());
  c.send("GET /static HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "/static");
  EXPECT_EQ(inside.load(), 3);
  EXPECT_LT(threadsNow(), before + 40 + 8);  // the 40 clients' own threads, a few of the server
  {
    std::lock_guard lock(m);
    open = true;
  }
  cv.notify_all();
  for (auto& f : waiting) EXPECT_EQ(f.get(), "/db");
  EXPECT_EQ(most.load(), 3);
}

#ifdef __linux__
// A burst of requests in a lane that each compute a few milliseconds (none
// long enough alone to count as blocked) must not make a request without a
// lane wait behind the whole burst: the lane's requests take threads of
// their own, as many as the lane allows, and one is left for the rest.
TEST(ServerOneProcessor, BurstInALaneDoesNotHoldRequestsWithoutOne) {
  OneProcessor pinned;
  static constexpr Lane kCompute{"compute", 4};
  constexpr int kBurst = 100;
  std::atomic<int> finished{0};
  ServerOptions options;
  options.lane = [](const Request& r) { return r.path == "/render" ? &kCompute : nullptr; };
  OwnServer s(options, [&](ResponseWriter& w, Request& r) {
    if (r.path == "/render") {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
      while (std::chrono::steady_clock::now() < end) {
      }
      ++finished;
    }
    w.write(r.path);
  });
  std::vector<std::unique_ptr<Client>> burst;
  for (int i = 0; i < kBurst; ++i) {
    burst.push_back(std::make_unique<Client>(s.server.port()));
    burst.back()->send("GET /render HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  Client c(s.server.port());
  c.send("GET /static HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "/static");
  // Behind the whole burst it would come after every render.
  EXPECT_LT(finished.load(), kBurst / 2);
  for (auto& b : burst) EXPECT_EQ(testing::parseAnswer(b->readAll()).body, "/render");
}
#endif

TEST(ServerThreads, AllJoinedWhenServingEnds) {
  const size_t before = threadsNow();
  {
    ServerOptions options;
    OwnServer s(options);
    std::vector<std::future<void>> slow;
    for (int i = 0; i < 6; ++i)
      slow.push_back(std::async(std::launch::async, [&] {
        Client c(s.server.port());
        c.send("GET /sleep HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        c.readAll();
      }));
    for (auto& f : slow) f.get();
  }
  EXPECT_EQ(threadsNow(), before);
}

#ifdef __linux__
size_t openDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator{}));
}

// Kept-alive connections that wait in the readiness set (every one, with
// readinessFrom 0) are read once their client has sent: answers as usual,
// pipelined requests included, and the reads counted.
TEST(ServerReadiness, WaitingConnectionsAreReadWhenTheirClientSends) {
  ServerOptions options;
  options.readinessFrom = 0;
  OwnServer s(options);
  constexpr int kClients = 6, kRounds = 40;
  std::vector<std::future<int>> clients;
  for (int i = 0; i < kClients; ++i)
    clients.push_back(std::async(std::launch::async, [&s, i] {
      Client c(s.server.port());
      int good = 0;
      for (int r = 0; r < kRounds; ++r) {
        const std::string path = "/c" + std::to_string(i) + "r" + std::to_string(r);
        if (r % 4 == 3) {
          // Three at once, of 512 bytes each: the first read of a waiting
          // connection (1 KiB) ends where the third begins, which is left in
          // the socket with nothing more to come that could be reported.
          std::string three;
          for (const char* tail : {"", "b", "c"}) {
            const std::string head = "GET " + path + tail + " HTTP/1.1\r\nHost: x\r\nX-Pad: ";
            three += head + std::string(512 - head.size() - 4, 'p') + "\r\n\r\n";
          }
          c.send(three);
          for (const char* tail : {"", "b", "c"})
            good += testing::parseAnswer(c.readAnswer()).body == "GET " + path + tail + " ";
          continue;
        }
        c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        good += testing::parseAnswer(c.readAnswer()).body == "GET " + path + " ";
      }
      return good;
    }));
  for (auto& f : clients) EXPECT_EQ(f.get(), kRounds + 2 * (kRounds / 4));
  // Every request after a client's first waited in the set; a few may
  // have been read at once because the set saw them arrive while busy.
  EXPECT_GT(s.server.readsAfterReadiness(), static_cast<uint64_t>(kClients * (kRounds - 1) / 2));
}

// With the server's own settings, many kept-alive clients at once do wait
// in the set: were it switched off by mistake, this would see no read.
TEST(ServerReadiness, ManyClientsUseItByDefault) {
  OwnServer s(ServerOptions{});
  std::vector<std::future<int>> clients;
  for (int i = 0; i < 16; ++i)
    clients.push_back(std::async(std::launch::async, [&s] {
      Client c(s.server.port());
      int good = 0;
      for (int r = 0; r < 30; ++r) {
        c.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
        good += testing::parseAnswer(c.readAnswer()).body == "GET /a ";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return good;
    }));
  for (auto& f : clients) EXPECT_EQ(f.get(), 30);
  EXPECT_GT(s.server.readsAfterReadiness(), 0u);
}

// A lone busy client is read the usual way.
TEST(ServerReadiness, ALoneClientIsReadTheUsualWay) {
  OwnServer s(ServerOptions{});
  Client c(s.server.port());
  for (int r = 0; r < 160; ++r) {
    c.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "GET /a ");
  }
  EXPECT_EQ(s.server.readsAfterReadiness(), 0u);
}

// A client that leaves while its connection waits in the set: the server
// closes its end, as it does for one waiting in the event loop.
TEST(ServerReadiness, ClientsThatLeaveAreClosed) {
  ServerOptions options;
  options.readinessFrom = 0;
  OwnServer s(options);
  const size_t before = openDescriptors();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<Client>(s.server.port()));
    clients.back()->send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(testing::parseAnswer(clients.back()->readAnswer()).body, "GET /a ");
  }
  clients.clear();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (openDescriptors() > before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(openDescriptors(), before);
}

// The server ends while connections wait in the set: they are closed, and
// nothing of them is left behind.
TEST(ServerReadiness, ServerEndsWithConnectionsWaiting) {
  const size_t before = openDescriptors();
  std::vector<std::unique_ptr<Client>> clients;
  {
    ServerOptions options;
    options.readinessFrom = 0;
    OwnServer s(options);
    for (int i = 0; i < 6; ++i) {
      clients.push_back(std::make_unique<Client>(s.server.port()));
      clients.back()->send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(testing::parseAnswer(clients.back()->readAnswer()).body, "GET /a ");
    }
  }
  for (auto& c : clients) EXPECT_TRUE(c->closedByPeer());
  clients.clear();
  EXPECT_EQ(openDescriptors(), before);
}
#endif

// A server stopped by drain(), with serve() on a thread of its own.
struct DrainedServer {
  explicit DrainedServer(Handler handler, ServerOptions options = {})
      : server("127.0.0.1:0", std::move(handler), std::move(options)) {
    EXPECT_TRUE(server.listen().ok());
    thread = std::thread([this] {
      server.serve();
      served.set_value();
    });
  }
  ~DrainedServer() {
    server.stop();
    thread.join();
  }
  // Whether serve() returned within a while (a hung drain fails the test).
  bool ended() { return served.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
  bool refuses() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({boost::asio::ip::address_v4::loopback(), server.port()}, ec);
    return ec.failed();
  }
  Server server;
  std::promise<void> served;
  std::thread thread;
};

// More than the loopback sockets hold: sending it takes the client's reads.
constexpr size_t kBigDrained = 16 << 20;

void drainHandler(ResponseWriter& w, Request& r) {
  if (r.path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(400));
  if (r.path == "/stuck") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (r.path == "/big") {
    const std::string piece(64 * 1024, 'b');
    w.header().set("Content-Length", std::to_string(kBigDrained));
    for (size_t i = 0; i < kBigDrained / piece.size(); ++i) w.write(piece);
    return;
  }
  w.write(r.method + " " + r.path);
}

// Everything sent before the stop is answered, each connection closing
// after its answer; connections that sent nothing close at once, and no
// new one is taken.
TEST(ServerDrain, AnswersWhatWasSentAndClosesTheRest) {
  static constexpr Lane kOne{"one", 1};
  ServerOptions options;
  options.lane = [](const Request& r) { return r.path == "/slow" ? &kOne : nullptr; };
  options.readinessFrom = 0;  // the kept-alive connection waits in the readiness set (Linux)
  DrainedServer s(drainHandler, options);
  const uint16_t port = s.server.port();
  Client kept(port), fresh(port), reader(port), handled(port), queued(port), arriving(port), reused(port);
  kept.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(kept.answer().body, "GET /a");
  reused.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(reused.answer().body, "GET /a");
  reader.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");  // not read until after the stop
  handled.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  queued.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");  // waits for the lane's one place
  arriving.send("GET /late HTTP/1.1\r\nHo");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  s.server.drain(std::chrono::seconds(20));
  // A kept-alive connection whose client sends as the stop begins (a proxy
  // reusing it) is answered, and told the connection ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  reused.send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
  {
    auto a = testing::parseAnswer(reused.readAll());
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(std::string(a.headers.get("Connection")), "close");
  }
  EXPECT_TRUE(kept.closedByPeer());
  EXPECT_TRUE(fresh.closedByPeer());
  EXPECT_TRUE(s.refuses());
  arriving.send("st: x\r\n\r\n");
  for (Client* c : {&handled, &queued, &arriving}) {
    auto a = testing::parseAnswer(c->readAll());
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(std::string(a.headers.get("Connection")), "close");
  }
  const auto big = testing::parseAnswer(reader.readAll());
  EXPECT_EQ(big.body.size(), kBigDrained);  // its head went before the stop: closed after it
  ASSERT_TRUE(s.ended());
  ASSERT_TRUE(s.server.drained());
  EXPECT_EQ(s.server.drained()->cut, 0u);
}

// When the grace runs out, serve() returns without waiting for what is
// left, and says what it cut; the server's end still joins its handlers.
TEST(ServerDrain, GraceEndsWhatIsLeft) {
  DrainedServer s(drainHandler);
  Client handled(s.server.port()), arriving(s.server.port()), reader(s.server.port());
  handled.send("GET /stuck HTTP/1.1\r\nHost: x\r\n\r\n");
  arriving.send("GET /never HTTP/1.1\r\nHo");
  reader.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  s.server.drain(std::chrono::milliseconds(300));
  ASSERT_TRUE(s.ended());
  ASSERT_TRUE(s.server.drained());
  EXPECT_EQ(s.server.drained()->cut, 3u);
  // The stuck handler, and the large answer: sent from the event loop by
  // now, or (on a slow machine) still being made by its handler.
  EXPECT_GE(s.server.drained()->handling, 1u);
  EXPECT_EQ(s.server.drained()->handling + s.server.drained()->sending, 2u);
}

#ifndef _WIN32
// Out of descriptors, the longest idle keep-alive connections make room.
// The clients run in a child process, whose descriptors do not count
// against the server's limit. (Windows has no descriptor limit to lower.)
TEST(ServerDescriptors, IdleConnectionsMakeRoomForNewClients) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  auto s = std::make_unique<OwnServer>(ServerOptions{});
  const uint16_t port = s->server.port();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  if (child == 0) {
    char c;
    if (read(go[0], &c, 1) != 1) _exit(9);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 20; ++i) {
      idle.push_back(std::make_unique<Client>(port));
      idle.back()->send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
      if (testing::parseAnswer(idle.back()->readAnswer()).body != "GET /a ") _exit(1);
    }
    // Far more than the few descriptors left, whatever else the process
    // holds at the moment the limit is taken.
    std::vector<std::unique_ptr<Client>> fresh;
    for (int i = 0; i < 20; ++i) {
      fresh.push_back(std::make_unique<Client>(port));
      fresh.back()->send("GET /new HTTP/1.1\r\nHost: x\r\n\r\n");
      if (testing::parseAnswer(fresh.back()->readAnswer()).body != "GET /new ") _exit(2);
    }
    // The longest idle went first.
    _exit(idle.front()->closedByPeer() ? 0 : 3);
  }
  // Room for the server's own descriptors and only some of the clients'.
  const auto open = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                  std::filesystem::directory_iterator{});
  rlimit low{static_cast<rlim_t>(open + 22), saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(go[0]);
  close(go[1]);
}
#endif

}  // namespace
}  // namespace http
