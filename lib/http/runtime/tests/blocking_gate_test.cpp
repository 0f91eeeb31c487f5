#include "lib/http/runtime/blocking_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace http {
namespace {

// Places go to waiting requests in the order they came; a waiting request
// whose client left is resumed without a place when the gate is swept, and
// those behind it move up.
TEST(BlockingGate, PlacesInOrderAndClientsThatLeftGo) {
  BlockingGate g(1);
  std::vector<std::string> ran;
  auto note = [&](std::string who) { return [&ran, who](bool place) { ran.push_back(who + (place ? " in" : " gone")); }; };
  bool secondLeft = false;
  ASSERT_TRUE(g.enter(note("first"), [] { return false; }));
  EXPECT_FALSE(g.enter(note("second"), [&] { return secondLeft; }));
  EXPECT_FALSE(g.enter(note("third"), [] { return false; }));
  g.sweepLeft();
  EXPECT_TRUE(ran.empty());
  secondLeft = true;
  g.sweepLeft();
  EXPECT_EQ(ran, std::vector<std::string>{"second gone"});
  EXPECT_EQ(g.waiting(), 1u);
  g.leave();  // the first is done: the third takes its place
  EXPECT_EQ(ran, (std::vector<std::string>{"second gone", "third in"}));
  EXPECT_EQ(g.inside(), 1u);
  g.leave();
  EXPECT_EQ(g.inside(), 0u);
}

}  // namespace
}  // namespace http
