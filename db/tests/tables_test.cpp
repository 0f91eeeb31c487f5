// The table access over scripted fake connections: which statement goes out
// with which arguments, and what comes back as records.
#include "db/tables.h"

#include <gtest/gtest.h>

#include "lib/sql/testing.h"

namespace db {
namespace {

using sql::testing::Reply;
using sql::testing::ScriptedDatabase;

// findEmployee fills the record by position, so these names must stay in the order of its SELECT.
// The NULL case also counts on it: NICK is reported as index 7.
const std::vector<std::string> kEmployeeColumns = {"EMP_ID", "US_NAME", "BARCODE", "US_PASSWD",
                                                   "TNAME",  "FNAME",   "LNAME",   "NICK"};

TEST(Tables, FindEmployee) {
  struct Case {
    const char* what;
    Reply reply;
    std::string outcome;  // the employee's id, or the error text
  } cases[] = {
      {"found", {{}, kEmployeeColumns, {{"1001", "somchai", "B1", "pw", "นาย", "Somchai", "Jaidee", "Chai"}}},
       "1001"},
      {"none", {{}, kEmployeeColumns, {}}, std::string(sql::kNoRows)},
      {"a NULL nick",
       {{}, kEmployeeColumns, {{"1001", "somchai", "B1", "pw", "นาย", "Somchai", "Jaidee", std::nullopt}}},
       "sql: Scan error on column index 7, name \"NICK\": converting NULL to string is unsupported"},
      {"database error", {"mssql: Invalid object name 'TAVINDB.dbo.EMPLOYEE'."},
       "mssql: Invalid object name 'TAVINDB.dbo.EMPLOYEE'."},
  };
  for (auto& c : cases) {
    ScriptedDatabase db([&](std::string_view, const std::vector<std::string>&) { return c.reply; });
    auto e = findEmployee(*db.pool(), "somchai", "pw");
    // The outcome holds an id or an error text, so one comparison covers both success and failure.
    EXPECT_EQ(e ? e->EMP_ID : e.error().text, c.outcome) << c.what;
    // Stops here if no query went out, since the next checks read calls()[0].
    ASSERT_EQ(db.calls().size(), 1u);
    // The status filter is part of the statement, so it does not appear among the arguments.
    EXPECT_NE(db.calls()[0].statement.find("EM_STATUS = 'NM'"), std::string::npos);
    // The user goes in as name and as barcode; nothing is spliced into the text.
    EXPECT_EQ(db.calls()[0].args, (std::vector<std::string>{"somchai", "somchai", "pw"}));
  }
}

TEST(Tables, BranchesOfProvince) {
  const std::vector<std::string> cols = {"PR_CODE", "BR_NAME", "ADDRESS", "MOBILE", "gps_n", "gps_e"};
  Reply reply{{}, cols, {{"40", "A", "addr", "01", "16.4", "102.8"},
                         {"40", std::nullopt, "addr", "02", "16.5", "102.9"},
                         {"40", "C", "addr", "03", "16.6", "103.0"},
                         {"40", "D", "addr", "04", "16.7", "103.1"}}};
  // Of the four rows, A and C are kept: the second has a NULL name and D lies past the break. The
  // call still reports success, because a cursor that fails part-way ends the list like a normal
  // end.
  reply.failAfter = 3;  // the fourth row never arrives
  ScriptedDatabase db([&](std::string_view, const std::vector<std::string>&) { return reply; });
  std::vector<Branch> list;
  // The views are valid during the call alone, so each field is copied into a string of its own
  // before the next row is read.
  auto keep = [&](const BranchView& b) {
    list.push_back(Branch{std::string(b.PR_CODE), std::string(b.BR_NAME), std::string(b.ADDRESS),
                          std::string(b.MOBILE), std::string(b.GPS_N), std::string(b.GPS_E)});
  };
  // The quote and the SQL after it must arrive unchanged as the single argument, which shows that
  // the code is bound and not joined into the statement.
  ASSERT_TRUE(eachBranchOfProvince(*db.pool(), "40' OR 1=1 --", keep).ok());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].BR_NAME, "A");
  EXPECT_EQ(list[1].BR_NAME, "C");
  EXPECT_EQ(list[1].GPS_E, "103.0");
  EXPECT_EQ(db.calls()[0].args, (std::vector<std::string>{"40' OR 1=1 --"}));

  ScriptedDatabase down([](std::string_view, const std::vector<std::string>&) {
    return Reply{"mssql: unable to connect to host 'db:1433': Timeout expired"};
  });
  // Here the query itself fails, so no row is handed over and the database's error text comes back
  // as it was.
  auto failed = eachBranchOfProvince(*down.pool(), "40", keep);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "mssql: unable to connect to host 'db:1433': Timeout expired");
}

TEST(Tables, OfferedProvinces) {
  ScriptedDatabase db([](std::string_view, const std::vector<std::string>&) {
    // The scripted database neither filters nor sorts. Province 10 therefore comes back although
    // the real statement does not ask for it, and the order is the reply's own. The row with the
    // NULL name is dropped, leaving two of three.
    return Reply{{}, {"PR_CODE", "PR_NAME"}, {{"40", "ขอนแก่น"}, {"13", std::nullopt}, {"10", "กรุงเทพ"}}};
  });
  auto list = offeredProvinces(*db.pool());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].PR_NAME, "ขอนแก่น");
  EXPECT_EQ((*list)[1].PR_CODE, "10");
  EXPECT_TRUE(db.calls()[0].args.empty());  // a plain batch
  EXPECT_NE(db.calls()[0].statement.find("ORDER BY PR_NAME"), std::string::npos);
}

}  // namespace
}  // namespace db
