// tavin-web: the intranet's web server. No command-line options (only
// --version, which prints the version and ends); the two
// settings come from the environment. Start-up, in order: settings, the
// database handle, a ping, the routes, then serving on port 9902 until the
// listener fails or the system asks the process to stop. A stop is orderly
// (server/stopping.h): requests in flight are answered, then one line says
// the server stopped, and the status is 0. Every other way out is a fatal
// log line and exit status 1.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

#include "lib/base/environment.h"
#include "lib/base/log.h"
#include "lib/base/process_end.h"
#include "lib/base/memory.h"
#include "lib/http/answers/router.h"
#include "lib/http/server.h"
#include "server/app.h"
#include "server/request_body.h"
#include "server/routes.h"
#include "server/run_reports.h"
#include "server/service_control.h"
#include "server/service_manager.h"
#include "server/service_status.h"
#include "server/settings.h"
#include "server/site_folder.h"
#include "server/stopping.h"

namespace {

// Start-up, serving and the orderly stop, telling `reports` as it goes.
// It does not return: the process ends when the server has stopped, or at
// a fatal line (base::endProcess).
[[noreturn]] void runServer(const server::RunReports& reports) {
  base::returnLargeBlocksToSystem();
  reports.starting(std::chrono::milliseconds(0));
  auto settings = server::readSettings(base::environmentValue);
  if (!settings) base::fatalf("%s", settings.error());

  reports.starting(server::databaseStartBound(settings->connStr));
  auto app = server::startApp(*settings);  // opens and pings the database; fatal on failure
  std::fputs("Successfully connected to SQL Server!\n", stdout);
  std::fflush(stdout);

  reports.starting(std::chrono::milliseconds(0));
  auto router = std::make_shared<http::Router>();
  server::registerRoutes(*router, app->routeHandlers());

  std::fputs("\xE2\x9C\x85 Server running at http://localhost:9902\n", stdout);
  std::fflush(stdout);

  http::ServerOptions options;
  // Under systemd's socket activation port 9902 is the socket it passed.
  auto passed = server::takePassedListener();
  if (!passed) base::fatalf("%s", passed.error());
  if (*passed) options.listenDescriptor = **passed;
  options.lane = [](const http::Request& r) { return server::requestLane(r); };  // the site is the working folder
  options.bodyLimit = server::requestBodyLimit;
  // A sign-in's fields go to the database twice over, in UTF-16.
  options.bodyWorkFactor = 8;
  options.holdBefore = [&app](http::Request& r) { return app->holdBefore(r); };
  http::Server srv(":9902", [router](http::ResponseWriter& w, http::Request& r) { router->serve(w, r); },
                   options);
  if (auto bound = srv.listen(); !bound) base::fatalf("%s", bound.error());
  if (auto warning = server::siteFolderWarning()) base::logf("%s", *warning);
  server::stopWith([&srv, reports](std::chrono::milliseconds grace) {
    reports.stopping(grace);
    srv.drain(grace);
  });
  reports.serving();
  base::Error err = srv.serve();
  if (auto drained = srv.drained()) {
    base::logf("%s", server::stoppedLine(*drained, server::stoppedAtOnce()));
    // Nothing to save; handlers cut by the grace may still hold their
    // threads (a database that does not answer), so no destructor waits.
    base::endProcess(0);
  }
  base::fatalf("%s", err);
}

// A program started by hand, or by systemd: systemd hears readiness and the
// stop through its notifications (nothing is sent without it).
server::RunReports consoleReports() {
  server::RunReports reports;
  reports.serving = [] { server::notifyServiceManager("READY=1"); };
  reports.stopping = [](std::chrono::milliseconds) { server::notifyServiceManager("STOPPING=1"); };
  return reports;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::fputs("tavin-web " TAVIN_VERSION "\n", stdout);
    return 0;
  }
  if (argc > 1) {
    std::fputs("usage: tavin-web (no arguments; settings come from CONN_STR and SESSION_HASH_KEY), "
               "or tavin-web --version\n",
               stderr);
    return 2;
  }
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
#endif
  // Started by the Service Control Manager, it is the service until it ends.
  if (server::runAsService(runServer)) return 0;
  server::watchStopRequests();  // before any other thread starts
  runServer(consoleReports());
}
