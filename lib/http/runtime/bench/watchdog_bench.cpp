// What the watchdog costs while a thousand threads are held inside requests:
// the processor time of the thread that runs it (the one that called
// serve()), per second, with every handler asleep. Linux only.
//
//   build/http_watchdog_bench [held requests, default 1000]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/server.h"

namespace {

// Reads a clock in seconds with the nanoseconds as a fraction; given a thread's processor-time
// clock, the difference of two readings is the time that thread spent running, sleep excluded.
double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Ends the process when the connection fails, so a returned descriptor is connected; the caller
// closes it.
int connectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const int held = argc > 1 ? std::atoi(argv[1]) : 1000;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;  // both ends of every connection
  setrlimit(RLIMIT_NOFILE, &files);
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> inside{0};
  http::ServerOptions options;
  // Each handler blocks its thread in cv.wait, so holding them all takes a thread per request; 64
  // are to spare.
  options.maxThreads = static_cast<size_t>(held) + 64;
  http::Server server("127.0.0.1:0", [&](http::ResponseWriter& w, http::Request&) {
    // Counted before the wait and never taken back, so the exit code can still check it after the
    // handlers have gone.
    ++inside;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return open; });
    w.write("done");
  }, options);
  if (!server.listen().ok()) return 1;
  std::thread serving([&] { server.serve(); });
  clockid_t watchdogClock;
  pthread_getcpuclockid(serving.native_handle(), &watchdogClock);

  std::vector<int> clients;
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < held; ++i) {
    clients.push_back(connectTo(server.port()));
    if (::send(clients.back(), request.data(), request.size(), 0) < 0) return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Running out of the 60 seconds does not end the run: the figures are printed with the count
  // really inside, and the exit code is 1.
  while (inside.load() < held && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // every request held past its tenth tick

  const double wallSeconds = 3;
  const double before = cpuSeconds(watchdogClock);
  std::this_thread::sleep_for(std::chrono::duration<double>(wallSeconds));
  const double used = cpuSeconds(watchdogClock) - before;
  // With 0.003 s used over the 3 s, this prints 1000 us a second, 0.10% of a core and 1.00 us per
  // tick, 3 s being 3000 ticks of 1 ms.
  std::printf("watchdog with %d requests held (%d threads in them): %.0f us of processor time a second "
              "(%.2f%% of a core), %.2f us per 1 ms tick\n",
              held, inside.load(), used * 1e6 / wallSeconds, used * 100 / wallSeconds, used * 1e6 / (wallSeconds * 1000));
  {
    // Set under the mutex, so no handler can find open false and then miss the notify before it
    // sleeps.
    std::lock_guard lock(m);
    open = true;
  }
  cv.notify_all();
  for (int fd : clients) ::close(fd);
  server.stop();
  serving.join();
  return inside.load() == held ? 0 : 1;
}
