// tavin-web: the intranet's web server. No command-line options; the two
// settings come from the environment. Start-up, in order: settings, the
// database handle, a ping, the routes, then serving on port 9902 until the
// listener fails or the system asks the process to stop. A stop is orderly
// (server/stopping.h): requests in flight are answered, then one line says
// the server stopped, and the status is 0. Every other way out is a fatal
// log line and exit status 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#endif

#include "lib/base/log.h"
#include "lib/base/memory.h"
#include "lib/http/answers/router.h"
#include "lib/http/server.h"
#include "server/app.h"
#include "server/request_body.h"
#include "server/routes.h"
#include "server/settings.h"
#include "server/stopping.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s (no arguments; settings come from CONN_STR and SESSION_HASH_KEY)\n",
                 argv[0]);
    return 2;
  }
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
#endif
  server::watchStopRequests();  // before any other thread starts

  base::returnLargeBlocksToSystem();
  auto settings = server::readSettings([](const char* name) { return std::getenv(name); });
  if (!settings) base::fatalf("%s", settings.error());

  auto app = server::startApp(*settings);  // opens and pings the database; fatal on failure
  std::fputs("Successfully connected to SQL Server!\n", stdout);
  std::fflush(stdout);

  auto router = std::make_shared<http::Router>();
  server::registerRoutes(*router, app->routeHandlers());

  std::fputs("\xE2\x9C\x85 Server running at http://localhost:9902\n", stdout);
  std::fflush(stdout);

  http::ServerOptions options;
  options.lane = [](const http::Request& r) { return server::requestLane(r); };  // the site is the working folder
  options.bodyLimit = server::requestBodyLimit;
  // A sign-in's fields go to the database twice over, in UTF-16.
  options.bodyWorkFactor = 8;
  http::Server srv(":9902", [router](http::ResponseWriter& w, http::Request& r) { router->serve(w, r); },
                   options);
  server::stopWith([&srv](std::chrono::milliseconds grace) { srv.drain(grace); });
  base::Error err = srv.serve();
  if (auto drained = srv.drained()) {
    base::logf("%s", server::stoppedLine(*drained, server::stoppedAtOnce()));
    // Nothing to save; handlers cut by the grace may still hold their
    // threads (a database that does not answer), so no destructor waits.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  base::fatalf("%s", err);
}
