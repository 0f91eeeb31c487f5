/*
 * Checks the decisions on conditional headers directly, with no file and no server involved. Each
 * row of a table becomes a fresh Headers object, which is passed with a modification time to
 * evaluatePreconditions or ifRangeAllows, and the result is compared with the one in the row. The
 * dates lie at the file's time or one second to either side, the smallest step an HTTP date can
 * express.
 */
#include "lib/http/files/conditional.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/http/message/http_date.h"

namespace http {
namespace {

// The file was last changed at T (whole seconds).
constexpr int64_t T = 1700000000;
const std::string at = formatHttpDate(T);
const std::string before = formatHttpDate(T - 1);
const std::string after = formatHttpDate(T + 1);

// Rows with two headers pin down precedence: If-Match decides before If-None-Match and silences
// If-Unmodified-Since, and If-None-Match silences If-Modified-Since. A matching If-None-Match
// means "not modified" for GET and HEAD but a failure for POST. The obsolete date form spells the
// same second as T.
TEST(Conditional, Table) {
  using P = Precondition;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* method;
    // Without a value the file has no usable time, and the date conditions in the table are then
    // passed over.
    std::optional<int64_t> mod;
    P result;
  } cases[] = {
      {"none", {}, "GET", T, P::kProceed},
      {"if-match star", {{"If-Match", "*"}}, "GET", T, P::kProceed},
      {"if-match tag never matches", {{"If-Match", "\"abc\""}}, "GET", T, P::kFailed},
      {"if-match list with star", {{"If-Match", "\"a\", *"}}, "PUT", T, P::kProceed},
      {"if-match blank is absent", {{"If-Match", " "}}, "GET", T, P::kProceed},
      {"if-match beats if-none-match", {{"If-Match", "\"x\""}, {"If-None-Match", "*"}}, "GET", T, P::kFailed},
      {"unmodified since: not newer", {{"If-Unmodified-Since", at}}, "GET", T, P::kProceed},
      {"unmodified since: newer", {{"If-Unmodified-Since", before}}, "POST", T, P::kFailed},
      {"unmodified since ignored under if-match *", {{"If-Match", "*"}, {"If-Unmodified-Since", before}}, "GET", T, P::kProceed},
      {"unmodified since: bad date ignored", {{"If-Unmodified-Since", "yesterday"}}, "GET", T, P::kProceed},
      {"unmodified since: no time ignored", {{"If-Unmodified-Since", before}}, "GET", std::nullopt, P::kProceed},
      {"if-none-match star GET", {{"If-None-Match", "*"}}, "GET", T, P::kNotModified},
      {"if-none-match star HEAD", {{"If-None-Match", "*"}}, "HEAD", T, P::kNotModified},
      {"if-none-match star POST", {{"If-None-Match", "*"}}, "POST", T, P::kFailed},
      {"if-none-match tag: no match, date not consulted", {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", at}}, "GET", T, P::kProceed},
      {"modified since: same second", {{"If-Modified-Since", at}}, "GET", T, P::kNotModified},
      {"modified since: later date", {{"If-Modified-Since", after}}, "HEAD", T, P::kNotModified},
      {"modified since: newer file", {{"If-Modified-Since", before}}, "GET", T, P::kProceed},
      {"modified since: not for POST", {{"If-Modified-Since", at}}, "POST", T, P::kProceed},
      {"modified since: obsolete date form", {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, "GET", T, P::kNotModified},
      {"modified since: bad date", {{"If-Modified-Since", "soon"}}, "GET", T, P::kProceed},
      {"modified since: no time", {{"If-Modified-Since", at}}, "GET", std::nullopt, P::kProceed},
  };
  for (const auto& c : cases) {
    Headers h;
    for (const auto& [k, v] : c.headers) h.add(k, v);
    EXPECT_EQ(evaluatePreconditions(h, c.method, c.mod), c.result) << c.what;
  }
}

// The date must equal the file's time exactly. One second later is refused as well, unlike
// If-Modified-Since, where a later date still counts as unmodified. Tags, weak or strong, do not
// match.
TEST(Conditional, IfRange) {
  struct Case {
    const char* value;
    std::optional<int64_t> mod;
    bool allows;
  } cases[] = {
      {nullptr, T, true},
      {"\"tag\"", T, false},
      {"W/\"tag\"", T, false},
      {at.c_str(), T, true},
      {before.c_str(), T, false},
      {after.c_str(), T, false},
      {at.c_str(), std::nullopt, false},
      {"garbage", T, false},
  };
  for (const auto& c : cases) {
    Headers h;
    // A null value leaves the header out altogether, and a range is then allowed.
    if (c.value) h.add("If-Range", c.value);
    EXPECT_EQ(ifRangeAllows(h, c.mod), c.allows) << (c.value ? c.value : "(none)");
  }
}

}  // namespace
}  // namespace http
