// The process-wide objects (the database pool, the session store) and the
// handlers built on them.
#pragma once

#include <chrono>
#include <memory>

#include "lib/http/message/request.h"
#include "server/routes.h"
#include "server/settings.h"

namespace server {

class App {
 public:
  virtual ~App() = default;
  virtual RouteHandlers routeHandlers() = 0;
  // How long a request waits before it is handled (ServerOptions::holdBefore):
  // a sign-in from a client, or for a user name, with many failures.
  virtual std::chrono::milliseconds holdBefore(http::Request& r) = 0;
};

// Opens the database handle and proves it with a ping; a failure is a fatal
// log line ("Error opening database: ..." / "Cannot connect to database: ...").
std::unique_ptr<App> startApp(const Settings& settings);

}  // namespace server
