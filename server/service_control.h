// The Windows service: when the Service Control Manager started the
// process, it runs the server as the service, reporting its start, its
// serving and its stop to the manager and taking the manager's stop and
// shut-down controls as requests to stop (server/stopping.h). Started any
// other way (a console, a script, a wrapper), and on Linux, nothing
// happens here and the caller runs the server as a program.
#pragma once

#include "server/run_reports.h"

namespace server {

// Runs the server (the start-up and serving function, which does not
// return) as the service when the manager started this process: it does
// not return then. Returns false at once when the process was not started
// as a service. Call it before watchStopRequests(): a service takes its
// requests to stop from the manager, not from a console.
using ServerRun = void (*)(const RunReports& reports);
bool runAsService(ServerRun run);

}  // namespace server
