// What a service manager hands the server and wants to hear from it,
// systemd's two protocols spoken by hand (a datagram and two variables; no
// library): the listening socket of socket activation, so that a restart
// refuses no visitor (the socket stays open in systemd while the program
// is replaced, and connections wait in its queue), and the notifications
// of readiness and stopping. Without systemd nothing changes: the server
// binds :9902 itself and tells no one. Windows has neither (its service
// control comes through the Service Control Manager).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace server {

// The socket handed over, from the values of LISTEN_PID and LISTEN_FDS and
// this process's id: descriptor 3 when LISTEN_PID names this process and
// LISTEN_FDS is 1; nothing when the variables are absent or name another
// process (they were meant for a parent); an error for anything else
// (several sockets, or values that are not numbers).
base::Result<std::optional<int>> passedListener(const std::optional<std::string>& listenPid,
                                                const std::optional<std::string>& listenFds, long ownPid);

// The same from this process's environment; the variables are removed so
// that nothing started later takes them for its own.
base::Result<std::optional<int>> takePassedListener();

// Tells the service manager a state ("READY=1", "STOPPING=1") when it asked
// for notifications (NOTIFY_SOCKET); does nothing otherwise.
void notifyServiceManager(std::string_view state);

}  // namespace server
