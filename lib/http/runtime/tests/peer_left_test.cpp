// Whether the server can tell that a client went while the bytes it sent
// still wait unread: the case of a connection stopped for want of memory.
#include "lib/http/runtime/peer_left.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <chrono>
#include <memory>
#include <thread>

#include "lib/http/runtime/tests/loopback_client.h"

namespace http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Asks for up to two seconds: the close crosses the loopback meanwhile.
bool leftWithin2s(tcp::socket& s) {
  for (int i = 0; i < 200; ++i) {
    if (peerLeft(s)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(PeerLeft, ToldOnceTheClientClosesOrResets) {
  struct Case {
    const char* what;
    bool reset;
    size_t unread;  // bytes the client sent that the server has not read
  };
  const Case cases[] = {
      {"close, nothing unread", false, 0},
      {"close behind unread bytes", false, 100000},
      {"reset, nothing unread", true, 0},
      {"reset behind unread bytes", true, 100000},
  };
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  for (const auto& c : cases) {
#ifdef _WIN32
    // Wine, which runs these tests, cannot tell a usual close behind unread
    // bytes (Windows can, from the connection's TCP state).
    if (!c.reset && c.unread > 0) continue;
#endif
    auto client = std::make_unique<testing::LoopbackClient>(acceptor.local_endpoint().port());
    tcp::socket server(io);
    acceptor.accept(server);
    if (c.unread > 0) client->send(std::string(c.unread, 'u'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(peerLeft(server)) << c.what;
    if (c.reset) client->resetOnClose();
    client.reset();
    EXPECT_TRUE(leftWithin2s(server)) << c.what;
  }
}

}  // namespace
}  // namespace http
