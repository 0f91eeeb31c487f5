// Single-row queries per second through the pool, with 1 and 16 concurrent
// callers. Starts its own devdb unless given a connection string:
//   build/sql_bench [--seconds N] [--devdb PATH] [--conn "server=...;..."]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/sql/sql.h"
#include "lib/sql/tests/devdb_process.h"

// Flags come in name and value pairs, so a last flag without its value is skipped, as is an
// unknown name together with its value.
int main(int argc, char** argv) {
  double seconds = 3;
  std::string conn;
  std::string devdbPath = TAVIN_DEVDB_BINARY;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--conn") == 0) conn = argv[i + 1];
    if (std::strcmp(argv[i], "--devdb") == 0) devdbPath = argv[i + 1];
  }
  // Declared before the pool, so it is destroyed after it, and outside the block below so that it
  // outlives the start-up code.
  std::unique_ptr<sql::testing::DevDb> devdb;
  if (conn.empty()) {
    auto db = sql::testing::DevDb::start(devdbPath, TAVIN_DEVDB_FIXTURE, "bench:bench");
    if (!db) {
      std::fprintf(stderr, "cannot start devdb: %s\n", db.error().text.c_str());
      return 1;
    }
    devdb = std::move(*db);
    conn = devdb->connString("bench", "bench");
  }
  auto pool = sql::Pool::open(conn);
  if (!pool) {
    std::fprintf(stderr, "%s\n", pool.error().text.c_str());
    return 1;
  }
  // An error here ends the run before any thread starts, instead of showing up later as failed
  // counts.
  if (auto st = (*pool)->ping(); !st) {
    std::fprintf(stderr, "%s\n", st.error().text.c_str());
    return 1;
  }
  for (int callers : {1, 16}) {
    std::atomic<long> done = 0, failed = 0;
    std::atomic<bool> stop = false;
    std::vector<std::thread> threads;
    auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < callers; ++t) {
      // t is copied because the loop changes it while threads run; everything else is shared by
      // reference, which holds because the threads are joined before those variables go.
      threads.emplace_back([&, t] {
        const std::vector<std::string> codes = {"A", "B", "C"};
        // Starting at t staggers the codes: caller 0 begins with "A", caller 1 with "B", caller 4
        // with "B" again (4 % 3 = 1).
        for (long i = t; !stop; ++i) {
          auto row = (*pool)->queryRow("SELECT ID, NAME FROM PEOPLE WHERE CODE = @p1", {codes[i % 3]});
          if (row) ++done; else ++failed;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Callers look at the flag only between queries, so each finishes the one it is in; elapsed is
    // taken after the joins to cover those too.
    stop = true;
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("callers=%d queries=%ld failed=%ld seconds=%.2f qps=%.0f open=%zu idle=%zu\n", callers,
                done.load(), failed.load(), elapsed, done / elapsed, (*pool)->openCount(), (*pool)->idleCount());
  }
  return 0;
}
