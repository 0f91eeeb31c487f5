// Requests held back by ServerOptions::holdBefore: they wait in the event
// loop, holding no thread and no lane place, and go when their client does.
#include "lib/http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "lib/http/runtime/tests/loopback_client.h"
#include "lib/http/testing.h"
#include "tests/support/thread_count.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using Client = http::testing::LoopbackClient;
using Clock = std::chrono::steady_clock;

struct HoldingServer {
  explicit HoldingServer(std::chrono::milliseconds hold) {
    static constexpr Lane kDb{"db", 2};
    ServerOptions options;
    options.lane = [](const Request& r) { return r.path == "/held" ? &kDb : nullptr; };
    // The hook reads the body and leaves a note for the handler.
    options.holdBefore = [this, hold](Request& r) {
      if (r.path != "/held") return 0ms;
      auto body = readBody(*r.body, 100);
      r.context->values["note"] = std::make_shared<std::string>(body ? *body : "?");
      ++asked;
      return hold;
    };
    server = std::make_unique<Server>("127.0.0.1:0", [this](ResponseWriter& w, Request& r) {
      ++handled;
      auto it = r.context->values.find("note");
      auto body = readBody(*r.body, 100);
      w.write(r.path + (it == r.context->values.end() ? "" : " " + *std::static_pointer_cast<std::string>(it->second)) +
              " " + (body ? *body : "?"));
    }, options);
    EXPECT_TRUE(server->listen().ok());
    thread = std::thread([this] { server->serve(); });
  }
  ~HoldingServer() {
    server->stop();
    thread.join();
  }
  std::atomic<int> asked{0}, handled{0};
  std::unique_ptr<Server> server;
  std::thread thread;
};

std::string post(const char* path, const std::string& body) {
  return std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(RequestHold, HeldRequestsHoldNoThreadNorLanePlace) {
  HoldingServer s(1500ms);
  const size_t before = testsupport::threadCount();
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 60; ++i) {
    held.push_back(std::make_unique<Client>(s.server->port()));
    held.back()->send(post("/held", "n=" + std::to_string(i)));
  }
  for (int i = 0; i < 100 && s.server->heldRequests() < 60; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(s.server->heldRequests(), 60u);
  // Others are answered meanwhile, by the threads there were.
  Client other(s.server->port());
  other.send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(other.answer().body, "/other ");
  EXPECT_EQ(s.handled.load(), 1);
  EXPECT_LT(testsupport::threadCount(), before + 4);
  // Then each is handled once, with the body and what the hook noted.
  for (int i = 0; i < 60; ++i) {
    auto a = held[i]->answer();
    EXPECT_EQ(a.body, "/held n=" + std::to_string(i) + " n=" + std::to_string(i));
  }
  EXPECT_EQ(s.asked.load(), 60);
  EXPECT_EQ(s.handled.load(), 61);
  EXPECT_EQ(s.server->heldRequests(), 0u);
}

TEST(RequestHold, AClientThatLeavesWhileHeldIsClosedWithoutRunning) {
  HoldingServer s(5000ms);
  {
    Client gone(s.server->port());
    gone.send(post("/held", "x"));
    for (int i = 0; i < 100 && s.server->heldRequests() < 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s.server->heldRequests(), 1u);
  }
  // Found by the next sweep (every 200 ms), long before its time is up.
  const auto t0 = Clock::now();
  while (s.server->heldRequests() > 0 && Clock::now() - t0 < 3s) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(s.server->heldRequests(), 0u);
  EXPECT_LT(Clock::now() - t0, 2s);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(s.handled.load(), 0);
}

}  // namespace
}  // namespace http
