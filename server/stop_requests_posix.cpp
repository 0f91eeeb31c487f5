// SIGTERM (systemd, kill) and SIGINT (Ctrl+C in a terminal) are blocked in
// every thread and taken by one thread of their own with sigwait: nothing
// runs in a signal handler, and the stop is an ordinary call from an
// ordinary thread. SIGHUP and the others keep the system's default.
#include <signal.h>

#include <thread>

#include "server/stopping.h"

namespace server {

void watchStopRequests() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every thread started later
  std::thread([set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) stopRequested();
    }
  }).detach();
}

}  // namespace server
