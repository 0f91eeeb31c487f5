// The console's requests to stop: Windows runs the control handler on a
// thread of its own for each event. Ctrl+C and Ctrl+Break (typed, or sent
// by a service wrapper such as NSSM) begin the drain and return at once;
// the process ends when main has logged the stop. For a close, log-off or
// shut-down event Windows ends the process once the handler returns, or
// about 5 s after the event, so the handler drains with a grace that ends
// before that and does not return: main's exit ends the process, with its
// line logged and status 0.
#include <windows.h>

#include "server/stopping.h"

namespace server {

namespace {
BOOL WINAPI takeRequest(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    stopRequested();
    return TRUE;
  }
  stopRequested(kConsoleEndGrace);
  ::Sleep(INFINITE);
  return TRUE;
}
}  // namespace

void watchStopRequests() { ::SetConsoleCtrlHandler(takeRequest, TRUE); }

}  // namespace server
