// The branch lookup and the province list over a scripted database: the
// answers, the two log lines and what reaches the database.
#include "branches/branches.h"

#include <gtest/gtest.h>

#include "lib/base/log.h"
#include "lib/http/testing.h"
#include "lib/sql/testing.h"

namespace branches {
namespace {

using sql::testing::Reply;
using sql::testing::ScriptedDatabase;

// Collects log lines while it lives. The sink holds a pointer to this object, so the destructor
// takes the sink out before the lines are destroyed.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    // Drops the 20 characters the logger puts before the message, so that tests can compare the
    // text alone. substr throws on a line shorter than that.
    base::setLogSink([this](std::string_view line) { lines.emplace_back(line.substr(20)); });
  }
  ~LogCapture() { base::setLogSink({}); }
};

// The names follow the query's spelling, with gps_n and gps_e in lower case, while the JSON keys
// are in capitals.
const std::vector<std::string> kColumns = {"PR_CODE", "BR_NAME", "ADDRESS", "MOBILE", "gps_n", "gps_e"};

// Runs one request through a new handler on the scripted pool. Giving a body turns the request
// into a POST, which lets a case put pr_code in the body and show that it is ignored.
http::testing::Answer ask(ScriptedDatabase& db, const std::string& target, const std::string& body = "") {
  auto t = http::testing::makeRequest(body.empty() ? "GET" : "POST", target,
                                      "Content-Type: application/x-www-form-urlencoded\r\n", body);
  return http::testing::serve(makeBranchesHandler(db.pool()), t.request);
}

TEST(Branches, Answers) {
  struct Case {
    const char* target;
    const char* body;
    Reply reply;
    int status;
    std::string answer;
    std::string code;  // what reached the database, "" when nothing did
  } cases[] = {
      {"/api/branches?pr_code=40", "", {{}, kColumns, {{"40", "A & B", "1 Rd", "01", "16.4", "102.8"}}}, 200,
       R"([{"PR_CODE":"40","BR_NAME":"A \u0026 B","ADDRESS":"1 Rd","MOBILE":"01","GPS_N":"16.4","GPS_E":"102.8"}])",
       "40"},
      {"/api/branches?pr_code=99", "", {{}, kColumns, {}}, 200, "null", "99"},
      {"/api/branches?pr_code=13&pr_code=30", "", {{}, kColumns, {}}, 200, "null", "13"},
      {"/api/branches", "", {}, 400, "pr_code is required\n", ""},
      {"/api/branches?pr_code=", "", {}, 400, "pr_code is required\n", ""},
      {"/api/branches", "pr_code=40", {}, 400, "pr_code is required\n", ""},
      {"/api/branches?pr_code=40", "", {"mssql: Conversion failed"}, 500, "mssql: Conversion failed\n", "40"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.target);
    // The script ignores the statement and gives the case's reply to whatever query comes.
    ScriptedDatabase db([&](std::string_view, const std::vector<std::string>&) { return c.reply; });
    LogCapture log;
    auto a = ask(db, c.target, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
    EXPECT_EQ(a.headers.get("Content-Type"), c.status == 200 ? "application/json" : "text/plain; charset=utf-8");
    auto calls = db.calls();
    // A case with no code expects no query at all: the 400 must come before the database is
    // touched. ASSERT stops the test before calls[0] is read from an empty list.
    ASSERT_EQ(calls.size(), c.code.empty() ? 0u : 1u);
    // For pr_code=13&pr_code=30 this is {"13"}: the first value wins.
    if (!c.code.empty()) EXPECT_EQ(calls[0].args, std::vector<std::string>{c.code});
    if (c.status == 200) {
      ASSERT_EQ(log.lines.size(), 2u);
      // The first line is the row count; the second repeats the body as sent, with the newline the
      // logger adds.
      EXPECT_EQ(log.lines[1], "Sending JSON: " + c.answer + "\n");
    } else if (c.status == 500) {
      // The text names 40 outright because the one case that expects 500 asks for that code.
      EXPECT_EQ(log.lines, std::vector<std::string>{"Error fetching branches for prCode 40: mssql: Conversion failed\n"});
    } else {
      EXPECT_TRUE(log.lines.empty());
    }
  }
}

TEST(Branches, UnreadableRowsAreLeftOutAndCounted) {
  ScriptedDatabase db([](std::string_view, const std::vector<std::string>&) {
    // The first row has a NULL name and never reaches the list, so two rows in the reply give a
    // count of 1.
    return Reply{{}, kColumns, {{"40", std::nullopt, "a", "01", "1", "2"}, {"40", "B", "a", "02", "1", "2"}}};
  });
  LogCapture log;
  auto a = ask(db, "/api/branches?pr_code=40");
  EXPECT_EQ(a.status, 200);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "Fetched 1 branches for prCode 40\n");
}

TEST(Provinces, ListOrNothing) {
  ScriptedDatabase up([](std::string_view, const std::vector<std::string>&) {
    return Reply{{}, {"PR_CODE", "PR_NAME"}, {{"40", "ขอนแก่น"}}};
  });
  // One capture spans both calls, so the expected lines below are the successful load's two
  // followed by the failed load's two.
  LogCapture log;
  auto list = loadProvinces(*up.pool());
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].PR_NAME, "ขอนแก่น");
  ScriptedDatabase down(
      [](std::string_view, const std::vector<std::string>&) { return Reply{"mssql: the server went away"}; });
  // A failed query gives no value, which a caller can tell apart from an empty list.
  EXPECT_FALSE(loadProvinces(*down.pool()).has_value());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Fetching provinces for branches page...\n",
                                                 "\xE2\x9C\x85 Found 1 provinces for branches page\n",
                                                 "Fetching provinces for branches page...\n",
                                                 "\xE2\x9D\x8C Error querying provinces: mssql: the server went away\n"}));
}

}  // namespace
}  // namespace branches
