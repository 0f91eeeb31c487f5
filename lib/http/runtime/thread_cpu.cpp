#include "lib/http/runtime/thread_cpu.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

namespace http {

#ifdef _WIN32
ThreadCpuClock ThreadCpuClock::ofCurrentThread() {
  ThreadCpuClock c;
  HANDLE h = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h,
                      THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0))
    c.handle_ = h;
  return c;
}

ThreadCpuClock::ThreadCpuClock(ThreadCpuClock&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }

ThreadCpuClock::~ThreadCpuClock() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

std::chrono::nanoseconds ThreadCpuClock::used() const {
  // GetThreadTimes only moves at the scheduler's tick (about 15 ms), too
  // coarse to see a millisecond of work; the cycle count is exact. Taken
  // at 4 GHz, a cycle is never worth more than its real time.
  ULONG64 cycles = 0;
  if (!handle_ || !QueryThreadCycleTime(static_cast<HANDLE>(handle_), &cycles)) return {};
  return std::chrono::nanoseconds(static_cast<long long>(cycles / 4));
}
#else
ThreadCpuClock ThreadCpuClock::ofCurrentThread() {
  ThreadCpuClock c;
  clockid_t id;
  if (pthread_getcpuclockid(pthread_self(), &id) == 0) {
    c.clock_ = static_cast<long>(id);
    c.valid_ = true;
  }
  return c;
}

ThreadCpuClock::ThreadCpuClock(ThreadCpuClock&& o) noexcept : clock_(o.clock_), valid_(o.valid_) {
  o.valid_ = false;
}

ThreadCpuClock::~ThreadCpuClock() = default;

std::chrono::nanoseconds ThreadCpuClock::used() const {
  timespec ts{};
  if (!valid_ || clock_gettime(static_cast<clockid_t>(clock_), &ts) != 0) return {};
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
#endif

}  // namespace http
