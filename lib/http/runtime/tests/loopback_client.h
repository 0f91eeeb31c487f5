// A blocking client on the loopback interface for the tests that run the
// real server: raw bytes out; one answer, or everything until the server
// closes, back.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

#include "lib/http/testing.h"

namespace http::testing {

// Asio makes and connects the socket; the reads and writes are the plain
// socket calls (declared by Asio's own includes on both systems), because
// Asio's blocking reads wait again after a receive time-out, and a hung
// server must fail the test instead of hanging it.
class LoopbackClient {
 public:
  explicit LoopbackClient(uint16_t port) : socket_(io_) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    socket_.connect({asio::ip::address_v4::loopback(), port}, ec);
    if (ec) ADD_FAILURE() << "connect: " << ec.message();
#ifdef _WIN32
    DWORD timeout = 10000;
#else
    timeval timeout{10, 0};
#endif
    ::setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  void send(const std::string& s) {
#ifdef MSG_NOSIGNAL
    const int flags = MSG_NOSIGNAL;
#else
    const int flags = 0;  // Windows raises no signal for a closed peer
#endif
    size_t done = 0;
    while (done < s.size()) {
      long long n = ::send(fd(), s.data() + done, static_cast<int>(s.size() - done), flags);
      ASSERT_GT(n, 0) << "send failed";
      done += static_cast<size_t>(n);
    }
  }

  // Everything until the server closes.
  std::string readAll() {
    std::string out;
    char buf[65536];
    long long n;
    while ((n = recvSome(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

  // The bytes of one answer framed by Content-Length (headers only for
  // headOnly: HEAD, 304).
  std::string readAnswer(bool headOnly = false) {
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos) {
      if (recvSome(&c, 1) != 1) return out;
      out += c;
    }
    Answer a = parseAnswer(out);
    size_t len = headOnly || !a.headers.has("Content-Length")
                     ? 0
                     : std::stoul(std::string(a.headers.get("Content-Length")));
    while (len > 0) {
      char buf[65536];
      long long n = recvSome(buf, std::min(len, sizeof buf));
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      len -= static_cast<size_t>(n);
    }
    return out;
  }
  Answer answer(bool headOnly = false) { return parseAnswer(readAnswer(headOnly)); }

  // Sends each write at once, not held back until the last one is
  // acknowledged: a request sent in pieces arrives in those pieces.
  void noDelay() {
    boost::system::error_code ec;
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ec);
  }

  // Ends the connection with a reset instead of the usual close.
  void resetOnClose() {
    linger l{1, 0};
    ::setsockopt(fd(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  }

  bool closedByPeer() {
    char c;
    return recvSome(&c, 1) == 0;
  }

 private:
  boost::asio::ip::tcp::socket::native_handle_type fd() { return socket_.native_handle(); }
  long long recvSome(char* buf, size_t n) { return ::recv(fd(), buf, static_cast<int>(n), 0); }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

}  // namespace http::testing
