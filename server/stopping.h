// How the server stops when it is asked to: the system's requests to stop
// (SIGTERM and SIGINT; on Windows the console's Ctrl+C, Ctrl+Break, close,
// log-off and shut-down) become an orderly stop of the HTTP server
// (http::Server::drain), and its end becomes one log line. The requests are
// taken on a thread of their own, never in the server's paths
// (stop_requests_posix.cpp, stop_requests_windows.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "lib/http/server.h"

namespace server {

// How long a stop lets requests in flight and answers being sent finish
// before it cuts them. Long enough for a large download on the LAN (a
// 600 MiB file at 100 Mbit/s) and for a sign-in held by a slow database
// for as long as the example proxy still waits for it (nginx's
// proxy_read_timeout, 60 s: after that the visitor has had a 504 anyway);
// short enough to end well before systemd's own limit (TimeoutStopSec,
// 90 s by default), after which it kills the process and every request.
constexpr std::chrono::seconds kStopGrace{60};
// Windows ends a console program about 5 s after a close, log-off or
// shut-down event, whatever it is doing: the stop takes less than that, so
// that it still cuts cleanly and says so.
constexpr std::chrono::seconds kConsoleEndGrace{4};

// What a request to stop asks of the server: drain with this grace.
using StopRequest = std::function<void(std::chrono::milliseconds grace)>;

// Starts taking the system's requests to stop. Call it first, before any
// other thread is started (on POSIX the signals are blocked in every thread
// but the one that takes them). Until stopWith() is called nothing is being
// served: a request to stop ends the process at once, with "Server
// stopped" and status 0.
void watchStopRequests();
// From now on the first request to stop calls stop(kStopGrace) (or a
// shorter grace where the system waits less: kConsoleEndGrace), and a
// second one calls stop(0): the operator wants it over now.
void stopWith(StopRequest stop);
// Whether a second request to stop ended the drain at once.
bool stoppedAtOnce();
// A request to stop came (the platform's watcher calls it): the first
// drains with `grace`, a second cuts at once; before stopWith(), the
// process ends here.
void stopRequested(std::chrono::milliseconds grace = kStopGrace);

// The line logged once the server has stopped: "Server stopped", and what
// was cut if anything was.
std::string stoppedLine(const http::DrainReport& report, bool atOnce);

}  // namespace server
