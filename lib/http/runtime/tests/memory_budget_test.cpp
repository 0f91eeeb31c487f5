#include "lib/http/runtime/memory_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace http {
namespace {

TEST(MemoryBudget, Allows) {
  constexpr size_t K = 1024, L = 800 * K;  // soft limit 700 KiB
  struct Case {
    const char* what;
    size_t used, more, held;
    bool want;
  };
  const Case cases[] = {
      {"empty budget", 0, 64 * K, 0, true},
      {"up to the soft limit anyone", 636 * K, 64 * K, 500 * K, true},
      {"past the soft limit a big holder waits", 637 * K, 64 * K, 500 * K, false},
      {"past the soft limit a small holder goes on", 700 * K, 1 * K, 2 * K, true},
      {"a small holder may not become big from the reserve", 700 * K, 4 * K, 1 * K, false},
      {"the reserve ends at the limit", 799 * K, 2 * K, 0, false},
      {"exactly the limit", 799 * K, 1 * K, 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(budgetAllows(c.used, c.more, c.held, L), c.want) << c.what;
}

bool stays() { return false; }

TEST(MemoryBudget, WaitersRunWhenRoomComesBack) {
  MemoryBudget b(800);  // soft limit 700
  ASSERT_TRUE(b.tryTake(700, 0));
  EXPECT_FALSE(b.tryTake(100, 100000));  // a big holder
  int ran = 0;
  b.waitForRoom(100, 100000, [&](bool room) { ran += room; }, stays);
  EXPECT_EQ(ran, 0);
  b.give(50);
  EXPECT_EQ(ran, 0);  // not enough yet
  b.give(100);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(b.used(), 550u);
}

TEST(MemoryBudget, ASmallWaiterIsNotHeldUpByABigOne) {
  MemoryBudget b(800 * 1024);  // soft limit 700 KiB, the rest kept for small holders
  ASSERT_TRUE(b.tryTake(700 * 1024, 0));
  std::vector<int> ran;
  b.waitForRoom(64 * 1024, 500 * 1024, [&](bool) { ran.push_back(1); }, stays);
  b.waitForRoom(1024, 0, [&](bool) { ran.push_back(2); }, stays);
  EXPECT_EQ(ran, std::vector<int>{2});  // the reserve serves the newcomer at once
  b.give(100 * 1024);
  EXPECT_EQ(ran, (std::vector<int>{2, 1}));
}

TEST(MemoryBudget, WaitersWhoseClientLeftAreResumedWithoutRoom) {
  MemoryBudget b(800);
  ASSERT_TRUE(b.tryTake(700, 0));
  bool gone = false;
  std::vector<std::string> ran;
  b.waitForRoom(100, 100000, [&](bool room) { ran.push_back(room ? "first room" : "first left"); },
                [&] { return gone; });
  b.waitForRoom(100, 100000, [&](bool room) { ran.push_back(room ? "second room" : "second left"); }, stays);
  b.sweepLeft();
  EXPECT_TRUE(ran.empty());
  gone = true;
  b.sweepLeft();
  EXPECT_EQ(ran, std::vector<std::string>{"first left"});
  b.sweepLeft();  // each is resumed once
  b.give(150);
  EXPECT_EQ(ran, (std::vector<std::string>{"first left", "second room"}));
}

// Slow clients halfway through their heads that took the reserve make way
// for a new visitor: the one holding the most goes first; connections
// waiting for anything else (a body, an answer) are never shed.
TEST(MemoryBudget, ShedsTheLargestUnfinishedHead) {
  MemoryBudget b(800);
  ASSERT_TRUE(b.tryTake(800, 0));
  std::vector<std::string> ran;
  auto note = [&](std::string who) { return [&ran, who](bool room) { ran.push_back(who + (room ? " room" : " shed")); }; };
  b.waitForRoom(100, 300, note("body"), stays, false);
  b.waitForRoom(100, 200, note("head 200"), stays, true);
  b.waitForRoom(100, 250, note("head 250"), stays, true);
  EXPECT_TRUE(b.shedLargest());
  EXPECT_EQ(ran, std::vector<std::string>{"head 250 shed"});
  EXPECT_TRUE(b.shedLargest());
  EXPECT_FALSE(b.shedLargest());  // only the body's wait is left
  EXPECT_EQ(ran, (std::vector<std::string>{"head 250 shed", "head 200 shed"}));
}

// Unfinished heads that have waited for room for kStuckWait go, though no
// new visitor asks: their clients may have closed behind the server's full
// window, which nothing else tells. Waits for anything else stay.
TEST(MemoryBudget, ShedsHeadsStuckForLong) {
  MemoryBudget b(800);
  ASSERT_TRUE(b.tryTake(800, 0));
  std::vector<std::string> ran;
  auto note = [&](std::string who) { return [&ran, who](bool room) { ran.push_back(who + (room ? " room" : " shed")); }; };
  const auto start = std::chrono::steady_clock::now();
  b.waitForRoom(100, 300, note("body"), stays, false);
  b.waitForRoom(100, 200, note("head 200"), stays, true);
  b.waitForRoom(100, 250, note("head 250"), stays, true);
  EXPECT_EQ(b.shedStuck(start + kStuckWait / 2), 0u);  // not stuck yet
  const auto waited = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() <= waited) {
  }
  b.waitForRoom(100, 900, note("new head"), stays, true);
  EXPECT_EQ(b.shedStuck(waited + kStuckWait), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"head 200 shed", "head 250 shed"}));
  EXPECT_EQ(b.shedStuck(waited + kStuckWait), 0u);  // the body's wait and the new head stay
}

}  // namespace
}  // namespace http
