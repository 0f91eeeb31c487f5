/*
 * Checks the closing log line against whole expected texts, covering singular and plural, skipped
 * zero parts and both reasons for a cut.
 */
#include "server/stopping.h"

#include <gtest/gtest.h>

namespace server {
namespace {

TEST(Stopping, LineSaysWhatWasCut) {
  struct Case {
    // In the order cut, handling, sending: {4, 1, 2} leaves 4 - 1 - 2 = 1 arriving or waiting.
    // With nothing cut, atOnce makes no difference to the line.
    http::DrainReport report;
    bool atOnce;
    const char* line;
  } cases[] = {
      {{0, 0, 0}, false, "Server stopped"},
      {{0, 0, 0}, true, "Server stopped"},
      {{1, 1, 0}, false, "Server stopped when its grace ran out, cutting 1 connection (1 request being handled)"},
      {{4, 1, 2}, true,
       "Server stopped at once on a second request to stop, cutting 4 connections (1 request being handled, "
       "2 answers being sent, 1 request arriving or waiting)"},
      {{2, 0, 0}, false,
       "Server stopped when its grace ran out, cutting 2 connections (2 requests arriving or waiting)"},
  };
  for (const auto& c : cases) EXPECT_EQ(stoppedLine(c.report, c.atOnce), c.line);
}

}  // namespace
}  // namespace server
