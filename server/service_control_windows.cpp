// The service's side of the Service Control Manager's protocol. main's
// thread becomes the dispatcher (StartServiceCtrlDispatcherW), which runs
// ServiceMain on a thread of its own and the control handler on main's
// thread. ServiceMain runs the server. The status is reported:
//   - START_PENDING at each start-up step, and again every second with a
//     rising check point (a database ping may take its connect timeout);
//   - RUNNING once it serves, taking stop and shut-down controls;
//   - STOP_PENDING from the request to stop, and again every second while
//     the drain runs, its wait hint the time left of the grace;
//   - STOPPED as the process ends (base::endProcess): exit code 0 after an
//     orderly stop; after a fatal line, ERROR_SERVICE_SPECIFIC_ERROR with
//     the process's status (1) as the service's own code.
// Log lines still go to standard error; a service is started with none, so
// the three standard handles are pointed at NUL rather than left invalid.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/base/log.h"
#include "lib/base/process_end.h"
#include "server/service_control.h"
#include "server/service_status.h"
#include "server/stopping.h"

namespace server {

namespace {

using Clock = std::chrono::steady_clock;

ServerRun gRun = nullptr;
SERVICE_STATUS_HANDLE gHandle = nullptr;

// The status reported, and the pending step it is in (under gMutex).
std::mutex gMutex;
std::condition_variable gChanged;
SERVICE_STATUS gStatus{};
Clock::time_point gStepBegan;
std::chrono::milliseconds gStepBound{0};

// Sends the status, with the next check point and the wait hint when
// pending. Under gMutex.
void sendLocked() {
  const bool pending = gStatus.dwCurrentState == SERVICE_START_PENDING ||
                       gStatus.dwCurrentState == SERVICE_STOP_PENDING;
  if (pending) {
    ++gStatus.dwCheckPoint;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gStepBegan);
    gStatus.dwWaitHint = pendingWaitHint(elapsed, gStepBound);
  } else {
    gStatus.dwCheckPoint = 0;
    gStatus.dwWaitHint = 0;
  }
  ::SetServiceStatus(gHandle, &gStatus);
}

// A new state (or a new step of a pending one), sent at once.
void enter(DWORD state, DWORD accepted, std::chrono::milliseconds bound) {
  std::lock_guard lock(gMutex);
  if (gStatus.dwCurrentState != state) gStatus.dwCheckPoint = 0;
  gStatus.dwCurrentState = state;
  gStatus.dwControlsAccepted = accepted;
  gStepBegan = Clock::now();
  gStepBound = bound;
  sendLocked();
  gChanged.notify_all();
}

// Reports a pending state again every kPendingEvery, so that its check
// point rises for as long as the start or the stop takes.
void repeatPending() {
  std::unique_lock lock(gMutex);
  for (;;) {
    gChanged.wait_for(lock, kPendingEvery);
    const DWORD state = gStatus.dwCurrentState;
    if (state == SERVICE_STOPPED) return;
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) sendLocked();
  }
}

// base::endProcess's hook: the last report, with the process's status.
void reportStopped(int status) {
  const ServiceExit exit = serviceExit(status);
  std::lock_guard lock(gMutex);
  gStatus.dwCurrentState = SERVICE_STOPPED;
  gStatus.dwControlsAccepted = 0;
  gStatus.dwWin32ExitCode = exit.win32ExitCode;
  gStatus.dwServiceSpecificExitCode = exit.serviceSpecificExitCode;
  sendLocked();
}

DWORD WINAPI takeControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      stopRequested(kStopGrace);
      return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN:
      // Windows ends services a few seconds into a shut-down, as it ends a
      // console program; a stop already draining is cut at once.
      stopRequested(kConsoleEndGrace);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// A handle that writes go nowhere through, for each standard handle the
// service was started without (the C runtime's descriptors 0, 1 and 2 and
// Windows's own), so a log line is a write that succeeds and never waits.
void standardHandlesToNul() {
  const struct {
    DWORD which;
    int fd;
    int flags;
  } streams[] = {{STD_INPUT_HANDLE, 0, _O_RDONLY}, {STD_OUTPUT_HANDLE, 1, _O_WRONLY}, {STD_ERROR_HANDLE, 2, _O_WRONLY}};
  for (const auto& s : streams) {
    HANDLE h = ::GetStdHandle(s.which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) continue;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(nul), s.flags);
    if (fd < 0) {
      ::CloseHandle(nul);
      continue;
    }
    if (fd != s.fd) {
      _dup2(fd, s.fd);
      _close(fd);
    }
    ::SetStdHandle(s.which, reinterpret_cast<HANDLE>(_get_osfhandle(s.fd)));
  }
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  // The name is not looked at for a service that has its process to itself.
  gHandle = ::RegisterServiceCtrlHandlerExW(L"", takeControl, nullptr);
  if (!gHandle) return;
  standardHandlesToNul();
  gStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  base::setProcessEndHook(reportStopped);
  enter(SERVICE_START_PENDING, 0, std::chrono::milliseconds(0));
  std::thread(repeatPending).detach();

  RunReports reports;
  reports.starting = [](std::chrono::milliseconds bound) { enter(SERVICE_START_PENDING, 0, bound); };
  reports.serving = [] {
    enter(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, std::chrono::milliseconds(0));
  };
  reports.stopping = [](std::chrono::milliseconds grace) {
    // A shut-down may still come, and cuts the drain short.
    enter(SERVICE_STOP_PENDING, SERVICE_ACCEPT_SHUTDOWN, grace);
  };
  gRun(reports);
}

}  // namespace

namespace {

// Whether the Service Control Manager started this process: its parent is
// services.exe. Asked before StartServiceCtrlDispatcherW, which Windows
// refuses at once for a console program but Wine only after ten seconds,
// every start.
bool startedByServiceManager() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return true;  // cannot tell: ask the manager
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  bool byManager = false;
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && parent; more = ::Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == parent) byManager = ::lstrcmpiW(entry.szExeFile, L"services.exe") == 0;
  ::CloseHandle(snapshot);
  return byManager;
}

}  // namespace

bool runAsService(ServerRun run) {
  if (!startedByServiceManager()) return false;
  gRun = run;
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
  if (::StartServiceCtrlDispatcherW(table)) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return false;  // not started by the manager
  base::fatalf("Cannot run as a service: error %d", static_cast<long>(error));
}

}  // namespace server
