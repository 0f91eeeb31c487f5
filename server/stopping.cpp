/*
 * Turns requests to stop into calls of one registered callback and words the closing log line.
 * stopWith() stores the callback, and stopRequested() copies it and counts the request under the
 * same mutex, so the two may run on different threads. The first request passes its grace on; a
 * later one sets a flag and passes zero. The caller of stoppedLine() can take that flag from
 * stoppedAtOnce() to say why connections were cut.
 */
#include "server/stopping.h"

#include <atomic>
#include <mutex>

#include "lib/base/log.h"
#include "lib/base/process_end.h"

namespace server {

namespace {
std::mutex gMutex;
StopRequest gStop;  // under gMutex
int gRequests = 0;  // under gMutex
std::atomic<bool> gAtOnce{false};

std::string count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

void stopWith(StopRequest stop) {
  std::lock_guard lock(gMutex);
  gStop = std::move(stop);
}

bool stoppedAtOnce() { return gAtOnce; }

void stopRequested(std::chrono::milliseconds grace) {
  StopRequest stop;
  int requests = 0;
  {
    // Copied and counted under the lock but called after it is released: a callback that blocks
    // while draining would otherwise hold up the second request, which is meant to cut it short.
    std::lock_guard lock(gMutex);
    stop = gStop;
    requests = ++gRequests;
  }
  if (!stop) {
    // Still starting (the database's ping may take long): nothing is being
    // served, so nothing is cut.
    base::logf("Server stopped");
    base::endProcess(0);
  }
  if (requests == 1) return stop(grace);
  // Set before the callback runs, so that a thread logging the end of the cut already sees it.
  gAtOnce = true;
  stop(std::chrono::milliseconds(0));
}

std::string stoppedLine(const http::DrainReport& r, bool atOnce) {
  if (r.cut == 0) return "Server stopped";
  std::string line = atOnce ? "Server stopped at once on a second request to stop, cutting "
                            : "Server stopped when its grace ran out, cutting ";
  line += count(r.cut, "connection", "connections");
  std::string parts;
  auto part = [&parts](size_t n, const char* one, const char* many) {
    if (n == 0) return;
    parts += (parts.empty() ? "" : ", ") + count(n, one, many);
  };
  part(r.handling, "request being handled", "requests being handled");
  part(r.sending, "answer being sent", "answers being sent");
  const size_t busy = r.handling + r.sending;
  // What is neither handled nor sent: 4 cut with 1 handled and 2 sent leaves 1. The comparison
  // keeps the unsigned subtraction from wrapping should busy exceed cut.
  part(r.cut > busy ? r.cut - busy : 0, "request arriving or waiting", "requests arriving or waiting");
  return line + " (" + parts + ")";
}

}  // namespace server
