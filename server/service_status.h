// What a Windows service tells the Service Control Manager about its
// progress, worked out from plain values (both systems build and test it;
// only service_control_windows.cpp sends it). While a start or a stop is
// pending, the status is reported again every kPendingEvery with its check
// point one higher, and its wait hint says how long the step may still
// take: its bound less the time it has run, plus kPendingMargin. The
// manager gives up on a service only when a wait hint passes with no
// report, so a long database ping or a 60 s drain is never taken for a hang.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace server {

constexpr std::chrono::milliseconds kPendingEvery{1000};
// Beyond the bound: the step's own end (a line logged, the process ending).
constexpr std::chrono::milliseconds kPendingMargin{5000};

// The wait hint, in milliseconds, `elapsed` into a step that may take up to
// `bound`: never less than the margin, so the hint stays true while the
// step ends.
uint32_t pendingWaitHint(std::chrono::milliseconds elapsed, std::chrono::milliseconds bound);

// How long the start-up's database step (opening it and the ping) may take:
// the connection string's connect timeout, or its default when the string
// does not parse (the step then ends at once with a fatal line), or 0 when
// it waits without limit (only the margin is promised, again and again).
std::chrono::milliseconds databaseStartBound(std::string_view connStr);

// The two exit codes a stopped service reports for the process's status:
// 0 is no error; any other is ERROR_SERVICE_SPECIFIC_ERROR with the status
// as the service's own code, which `sc query` shows and which sets off the
// service's recovery actions.
constexpr uint32_t kServiceSpecificError = 1066;  // ERROR_SERVICE_SPECIFIC_ERROR
struct ServiceExit {
  uint32_t win32ExitCode;
  uint32_t serviceSpecificExitCode;
};
ServiceExit serviceExit(int status);

}  // namespace server
