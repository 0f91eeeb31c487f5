// The server over a real loopback socket: framing, persistence, pipelining,
// malformed input and handlers that block or throw.
#include "lib/http/server.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "lib/http/answers.h"
#include "lib/http/testing.h"
#include "lib/http/tests/loopback_client.h"
#include "tests/support/thread_count.h"

namespace http {
namespace {

using Client = http::testing::LoopbackClient;

// Echoes method, path and body; special paths block, throw or leave the body.
void testHandler(ResponseWriter& w, Request& r) {
  // Thrown before anything is written, so the server can still answer with a 500.
  if (r.path == "/throw") throw std::runtime_error("boom");
  if (r.path == "/sleep") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (r.path == "/spin") {
    // Computes for 800 ms without sleeping.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    // volatile makes each addition a real memory access, so the loop stays busy work.
    volatile uint64_t x = 0;
    while (std::chrono::steady_clock::now() < until) x = x + 1;
  }
  // Returns without touching r.body, which leaves the unread bytes for the server to deal with.
  if (r.path == "/ignore-body") {
    w.write("ignored");
    return;
  }
  // Reads at most 1 MiB; a body that fails to read is answered with 400 and the error's text.
  auto body = readBody(*r.body, 1 << 20);
  if (!body) return plainError(w, body.error().text, 400);
  w.write(r.method + " " + r.path + " " + *body);
}

// Gives each test its own server on a port the system picks. listen() finishes before the serving
// thread starts, so port() is known and clients can connect even if serve() has not begun yet.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    // A short keep period lets surplus threads retire while BlockedHandlersDoNotDelayOthers is
    // still polling.
    options.threadKeep = std::chrono::milliseconds(200);
    server_ = std::make_unique<Server>("127.0.0.1:0", testHandler, options);
    ASSERT_TRUE(server_->listen().ok());
    thread_ = std::thread([this] { server_->serve(); });
  }
  // The order matters: stop() makes serve() return, join() waits for that, and only then may the
  // server the thread was using be destroyed.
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

// The four cases are a missing Host, bare line feeds, Content-Length together with chunked, and a
// bad percent escape. readAll returns when the server closes, or after the client's 10-second
// receive timeout.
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
  // The X value alone is kMaxHeadBytes long and no blank line follows, so the server must answer
  // on size without waiting for the end of the head.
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
    // readAll rather than readAnswer, because HTTP/1.0 without keep-alive closes after one answer.
    auto a = testing::parseAnswer(c.readAll());
    EXPECT_EQ(a.statusLine, "HTTP/1.0 200 OK");
    EXPECT_FALSE(a.headers.has("Connection"));
  }
  {
    Client c(port());
    c.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto a = testing::parseAnswer(c.readAnswer());
    EXPECT_EQ(std::string(a.headers.get("Connection")), "keep-alive");
    // Leaving out keep-alive on the second request ends the connection, although the first one
    // asked to keep it.
    c.send("GET /b HTTP/1.0\r\n\r\n");
    EXPECT_EQ(testing::parseAnswer(c.readAll()).body, "GET /b ");
  }
}

// Five requests go out in one send, so each must be cut off exactly where it ends or the next one
// is misread. That includes the four "zzzz" bytes the handler leaves unread. The last request asks
// for close, which lets readAll finish.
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
    // Only the head goes to parseAnswer; the body is cut out by Content-Length, since later
    // answers follow in the same string.
    auto a = testing::parseAnswer(all.substr(pos, headEnd + 4 - pos));
    size_t len = a.headers.has("Content-Length") ? std::stoul(std::string(a.headers.get("Content-Length"))) : 0;
    // With two bodies collected, the next answer is the one to HEAD. It announces length 8, the
    // size of "HEAD /3 ", but carries no body bytes, so pos must move past the head alone.
    bool head = bodies.size() == 2;
    bodies.push_back(head ? "(head " + std::to_string(len) + ")" : all.substr(headEnd + 4, len));
    pos = headEnd + 4 + (head ? 0 : len);
  }
  std::vector<std::string> expect = {"POST /1 abc", "POST /2 de", "(head 8)", "ignored", "GET /5 "};
  EXPECT_EQ(bodies, expect);
}

TEST_F(ServerTest, ExpectContinueOnlyWhenTheBodyIsRead) {
  Client c(port());
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  // The interim answer has no Content-Length, so readAnswer stops at its blank line. The body is
  // held back until then, as a waiting client would do.
  std::string interim = c.readAnswer();
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("hello");
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "POST /echo hello");

  // A handler that ignores the body gets no 100; the connection closes after.
  Client d(port());
  d.send("POST /ignore-body HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  // parseAnswer reads the first head it finds, so an unwanted 100 would show up here as the
  // status.
  auto a = testing::parseAnswer(d.readAll());
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "ignored");
}

TEST_F(ServerTest, BrokenChunksGet400) {
  Client c(port());
  // A chunk size must be hexadecimal, and "zz" is not.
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
  // A new connection, since the one that got the 500 was closed; it shows the event loop survived
  // the exception.
  Client c(port());
  c.send("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).status, 200);
}

// Eight requests sleep for 1500 ms each while a ninth must be answered at once. The watchdog
// starts one extra thread at a time, and the 200 ms pause gives it room to catch up before the
// fast request is sent.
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
  // Polls for up to 5 seconds (100 times 50 ms) and stops early once the count is at least 4 below
  // the peak: from 20, that is 16.
  for (int i = 0; i < 100; ++i) {
    threads = threadCount();
    if (threads + 4 <= peak) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LE(threads + 4, peak);
}

#ifdef __linux__
// On one processor the server starts with one thread; a request that
// computes for long must still not hold up the others.
TEST(ServerOneProcessor, LongComputationDoesNotHoldOthers) {
  cpu_set_t saved, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  // Keeps just the first processor this process may already use, as a fixed number such as 0 might
  // not be allowed here.
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  // Must come before the server starts: baseThreads() counts the processors in the affinity mask,
  // and new threads inherit it.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  Server server("127.0.0.1:0", testHandler);
  ASSERT_TRUE(server.listen().ok());
  std::thread serving([&] { server.serve(); });

  auto spin = std::async(std::launch::async, [&] {
    Client c(server.port());
    c.send("GET /spin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    c.readAll();
  });
  // By now /spin has run far longer than the 10 watchdog ticks of 1 ms after which a computing
  // request counts as blocked, and about 700 ms of its work remain.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Client c(server.port());
  c.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(testing::parseAnswer(c.readAnswer()).body, "GET /fast ");
  EXPECT_EQ(spin.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // The client and the serving thread both use the local server by reference, so both must end
  // before it goes out of scope.
  spin.get();
  server.stop();
  serving.join();
  // Gives this thread its processors back, so that later tests in the same process are not
  // confined to one.
  sched_setaffinity(0, sizeof saved, &saved);
}
#endif

// Each of 100 clients announces 20 bytes and sends 10. If waiting for the rest held a thread, the
// count would climb with the connections; the limit allows fewer than 10 more than before.
TEST_F(ServerTest, TricklingSmallBodiesHoldNoThread) {
  const size_t before = threadCount();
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
  // Reusing a connection shows that the body which came in two parts was consumed exactly, with
  // nothing left over to spoil the next request line.
  slow[0]->send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(testing::parseAnswer(slow[0]->readAnswer()).body, "POST /echo abc");
}

// The 200 heads stop in the middle of a header, so these requests are never complete enough to
// handle. The clients stay in the vector to keep their connections open while the fast request is
// answered.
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

}  // namespace
}  // namespace http
