/*
 * Takes over a listening socket and sends state messages, both steered by environment variables.
 * takePassedListener reads the variables, lets passedListener decide on their plain values, then
 * clears them, so a second call finds nothing. notifyServiceManager reads its variable afresh and
 * opens a socket for each message. The Windows versions do nothing.
 */
#include "server/service_manager.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "lib/base/environment.h"

namespace server {

namespace {

// The first descriptor systemd passes (SD_LISTEN_FDS_START).
constexpr int kFirstPassed = 3;

// The whole text must be a decimal number: "3x", " 3", an empty text and a value too large for
// long all give nothing.
std::optional<long> number(const std::string& text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A value that cannot be read counts as unset.
std::optional<std::string> variable(const char* name) {
  auto value = base::environmentValue(name);
  return value ? *value : std::nullopt;
}

}  // namespace

base::Result<std::optional<int>> passedListener(const std::optional<std::string>& listenPid,
                                                const std::optional<std::string>& listenFds, long ownPid) {
  if (!listenPid || !listenFds) return std::optional<int>();
  auto pid = number(*listenPid);
  if (!pid) return base::makeError("LISTEN_PID is not a process id: " + *listenPid);
  // Checked before the count, so a malformed LISTEN_FDS meant for another process is no error
  // here.
  if (*pid != ownPid) return std::optional<int>();
  auto count = number(*listenFds);
  if (!count) return base::makeError("LISTEN_FDS is not a number: " + *listenFds);
  if (*count == 0) return std::optional<int>();
  if (*count != 1)
    return base::makeError("the service manager passed " + *listenFds +
                           " sockets; the server listens on one (ListenStream=9902 in tavin-web.socket)");
  return std::optional<int>(kFirstPassed);
}

#ifdef _WIN32

base::Result<std::optional<int>> takePassedListener() { return std::optional<int>(); }
void notifyServiceManager(std::string_view) {}

#else

base::Result<std::optional<int>> takePassedListener() {
  auto passed = passedListener(variable("LISTEN_PID"), variable("LISTEN_FDS"), static_cast<long>(::getpid()));
  for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) ::unsetenv(name);
  // systemd passes the socket without close-on-exec.
  if (passed && *passed) ::fcntl(**passed, F_SETFD, FD_CLOEXEC);
  return passed;
}

void notifyServiceManager(std::string_view state) {
  auto path = variable("NOTIFY_SOCKET");
  if (!path || path->empty()) return;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  // A path that would fill sun_path is dropped, which keeps a zero byte after the longest one
  // accepted.
  if (path->size() >= sizeof to.sun_path) return;
  std::memcpy(to.sun_path, path->data(), path->size());
  if (to.sun_path[0] == '@') to.sun_path[0] = '\0';  // an abstract socket's name
  // Only the name's own bytes count: "@abc" gives the offset plus 4. In an abstract name trailing
  // zeros are significant, so the full structure size would address a different socket.
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path->size());
  int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  // Best effort: a service manager that does not listen changes nothing here.
  (void)::sendto(s, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), length);
  ::close(s);
}

#endif

}  // namespace server
