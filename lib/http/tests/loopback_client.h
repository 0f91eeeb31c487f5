// A blocking client on the loopback interface for the tests that run the
// real server: raw bytes out; one answer, or everything until the server
// closes, back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "lib/http/testing.h"

namespace http::testing {

class LoopbackClient {
 public:
  explicit LoopbackClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
    timeval tv{10, 0};  // a hung server fails the test instead of hanging it
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~LoopbackClient() { ::close(fd_); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  void send(const std::string& s) {
    ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
  }

  // Everything until the server closes.
  std::string readAll() {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

  // The bytes of one answer framed by Content-Length (headers only for
  // headOnly: HEAD, 304).
  std::string readAnswer(bool headOnly = false) {
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos) {
      if (::recv(fd_, &c, 1, 0) != 1) return out;
      out += c;
    }
    Answer a = parseAnswer(out);
    size_t len = headOnly || !a.headers.has("Content-Length")
                     ? 0
                     : std::stoul(std::string(a.headers.get("Content-Length")));
    while (len > 0) {
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, std::min(len, sizeof buf), 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      len -= static_cast<size_t>(n);
    }
    return out;
  }
  Answer answer(bool headOnly = false) { return parseAnswer(readAnswer(headOnly)); }

  bool closedByPeer() {
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  int fd_;
};

}  // namespace http::testing
