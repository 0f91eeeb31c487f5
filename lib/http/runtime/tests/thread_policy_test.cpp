/*
 * Checks decideThreads against a table of snapshots and the action each must give; the function
 * keeps no state, so the rows are independent and need no real threads.
 */
#include "lib/http/runtime/thread_policy.h"

#include <gtest/gtest.h>

namespace http {
namespace {

// Some rows sit right on a limit: with 10 threads, 8 blocked and base 2, 10 - 8 = 2 is not above
// the base, so none retires.
TEST(ThreadPolicy, Table) {
  using A = ThreadAction;
  // Rows fill the snapshot by position and its fields are all size_t, so reordering them there
  // would still compile but change what the rows mean.
  struct Case {
    const char* what;
    ThreadSnapshot s;
    ThreadAction want;
  };
  // threads, blocked, starting, retiring, recentBlocked, base, max
  const Case cases[] = {
      {"idle at the base", {2, 0, 0, 0, 0, 2, 64}, A::kNone},
      {"one of two held: the other still serves", {2, 1, 0, 0, 1, 2, 64}, A::kNone},
      {"every thread held", {2, 2, 0, 0, 2, 2, 64}, A::kStart},
      {"every thread held, one already starting", {2, 2, 1, 0, 2, 2, 64}, A::kStart},
      {"every thread held, four already starting", {2, 2, 4, 0, 2, 2, 64}, A::kNone},
      {"starting ones count toward the maximum", {62, 62, 2, 0, 62, 2, 64}, A::kNone},
      {"every thread held at the maximum", {64, 64, 0, 0, 64, 2, 64}, A::kNone},
      {"the free thread is leaving", {3, 2, 0, 1, 2, 2, 64}, A::kStart},
      {"one processor, its thread held", {1, 1, 0, 0, 1, 1, 64}, A::kStart},
      {"burst over, keep period not", {10, 0, 0, 0, 8, 2, 64}, A::kNone},
      {"burst over and keep period too", {10, 0, 0, 0, 0, 2, 64}, A::kRetire},
      {"surplus, one already leaving", {10, 0, 0, 1, 0, 2, 64}, A::kNone},
      {"surplus but the free ones are only the base", {10, 8, 0, 0, 0, 2, 64}, A::kNone},
      {"surplus with room to spare", {10, 3, 0, 0, 3, 2, 64}, A::kRetire},
      {"no threads yet", {0, 0, 0, 0, 0, 2, 64}, A::kNone},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports every failing row, named by its
  // text.
  for (const auto& c : cases) EXPECT_EQ(decideThreads(c.s), c.want) << c.what;
}

}  // namespace
}  // namespace http
