// The processor time one thread has used, readable from another thread:
// it tells a thread asleep inside a request (the database, the disk) from
// one computing, without reading /proc.
#pragma once

#include <chrono>

namespace http {

class ThreadCpuClock {
 public:
  // The clock of the calling thread.
  static ThreadCpuClock ofCurrentThread();
  ThreadCpuClock(ThreadCpuClock&& other) noexcept;
  ThreadCpuClock& operator=(ThreadCpuClock&&) = delete;
  ThreadCpuClock(const ThreadCpuClock&) = delete;
  ~ThreadCpuClock();

  // Time used so far; never more than the real figure (where the system
  // counts cycles, they are taken at a generous clock rate), so a thread
  // that computes shows clearly and one that sleeps shows nothing.
  std::chrono::nanoseconds used() const;

 private:
  ThreadCpuClock() = default;
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE of the thread
#else
  long clock_ = -1;  // clockid_t
  bool valid_ = false;
#endif
};

}  // namespace http
