/*
 * Checks that formatHttpDate and parseHttpDate undo each other on a table of Unix times, then that
 * parsing also takes two other spellings of a date and refuses near misses.
 */
#include "lib/http/message/http_date.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(HttpDate, FormatAndParse) {
  struct Case {
    int64_t t;
    std::string text;
  } cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {1, "Thu, 01 Jan 1970 00:00:01 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {1741132800, "Wed, 05 Mar 2025 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatHttpDate(c.t), c.text);
    EXPECT_EQ(parseHttpDate(c.text), c.t);
  }
  // The two-digit year 94 has to be read as 1994, and the space-padded day on the next line as 6.
  EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
  for (std::string bad : {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT", "yesterday"})
    EXPECT_EQ(parseHttpDate(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace http
