// What the server tells whoever started it while it starts, serves and
// stops: systemd hears readiness and stopping through its notifications
// (server/service_manager.h), Windows's Service Control Manager through the
// service's status (server/service_control.h); a program started by hand
// tells no one.
#pragma once

#include <chrono>
#include <functional>

namespace server {

struct RunReports {
  // A start-up step begins that may take up to `bound` (0: a moment; the
  // database's ping: its connect timeout).
  std::function<void(std::chrono::milliseconds bound)> starting = [](std::chrono::milliseconds) {};
  // The server listens and serves.
  std::function<void()> serving = [] {};
  // An orderly stop begins, draining for at most `grace`; called from the
  // thread that took the request to stop, before the drain.
  std::function<void(std::chrono::milliseconds grace)> stopping = [](std::chrono::milliseconds) {};
};

}  // namespace server
