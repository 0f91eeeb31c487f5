/*
 * Checks both sides of the talk with a service manager: taking over a listening socket it passed,
 * and sending it state messages. The first test hands the variables' values to passedListener()
 * directly, so the environment is left alone. The second, for POSIX only, binds a real datagram
 * socket, names it in NOTIFY_SOCKET and reads back what arrives.
 */
#include "server/service_manager.h"

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#endif

namespace server {
namespace {

// A process id that is not ours means no listener and no error, as the variables may be inherited;
// malformed values and more than one descriptor are errors. Under systemd's protocol passed
// descriptors start at 3, hence the 3 in the accepted case.
TEST(ServiceManager, PassedListenerFromTheVariables) {
  using V = std::optional<std::string>;
  struct Case {
    V pid, fds;
    long own;
    std::optional<int> descriptor;  // when accepted
    bool error;
  } cases[] = {
      {std::nullopt, std::nullopt, 42, std::nullopt, false},  // not started by socket activation
      {V("42"), V("1"), 42, 3, false},
      {V("41"), V("1"), 42, std::nullopt, false},  // meant for the process that started this one
      {V("42"), V("0"), 42, std::nullopt, false},
      {V("42"), std::nullopt, 42, std::nullopt, false},
      {V("42"), V("2"), 42, std::nullopt, true},  // which one would be port 9902?
      {V("x42"), V("1"), 42, std::nullopt, true},
      {V("42"), V("one"), 42, std::nullopt, true},
      {V(""), V("1"), 42, std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto got = passedListener(c.pid, c.fds, c.own);
    EXPECT_EQ(!got.ok(), c.error) << c.pid.value_or("-") << " " << c.fds.value_or("-");
    if (got.ok()) EXPECT_EQ(*got, c.descriptor) << c.pid.value_or("-") << " " << c.fds.value_or("-");
  }
}

#ifndef _WIN32
TEST(ServiceManager, NotifiesTheSocketItWasGiven) {
  // Runs once with a socket file and once with a Linux abstract name, which NOTIFY_SOCKET spells
  // with a leading "@" and the address with a leading zero byte.
  for (bool abstract : {false, true}) {
    std::string name = "/tmp/tavin-notify-test-" + std::to_string(::getpid());
    int s = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::memcpy(at.sun_path, name.data(), name.size());
    if (abstract) at.sun_path[0] = '\0';
    ::unlink(name.c_str());
    // The length covers exactly the name's bytes. An abstract name is not zero-terminated, so the
    // full sizeof would make the padding part of it and the sender's address would not match.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&at), offsetof(sockaddr_un, sun_path) + name.size()), 0);
    ::setenv("NOTIFY_SOCKET", (abstract ? "@" + name.substr(1) : name).c_str(), 1);
    notifyServiceManager("READY=1");
    ::unsetenv("NOTIFY_SOCKET");
    notifyServiceManager("STOPPING=1");  // asked for nothing: nothing is sent
    char got[64] = {};
    // "READY=1" is 7 bytes. MSG_DONTWAIT makes a message that never came fail the test instead of
    // hanging it.
    EXPECT_EQ(::recv(s, got, sizeof got, MSG_DONTWAIT), 7) << abstract;
    EXPECT_STREQ(got, "READY=1");
    // An empty queue here proves that the second call, made with the variable unset, sent nothing.
    EXPECT_LT(::recv(s, got, sizeof got, MSG_DONTWAIT), 0);
    ::close(s);
    if (!abstract) ::unlink(name.c_str());
  }
}
#endif

}  // namespace
}  // namespace server
