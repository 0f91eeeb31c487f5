/*
 * Pins the wording and the codes that driver diagnostics are turned into. The tests build lists of
 * DiagRecord by hand (SQLSTATE, native number, tagged text) and pass them to the statement or the
 * connect functions, so they need no server and no driver. The order of the records is part of the
 * input, since it decides which message is shown. The last test runs both kinds of error through
 * one table and holds the error objects to the same text as the plain text functions.
 */
#include "lib/sql/errors.h"

#include <gtest/gtest.h>

#include "lib/sql/sql.h"

namespace sql {
namespace {

// Only whole bracket groups at the front go, however many there are: two in the first case, three
// in the second. Brackets further in, or one that is never closed, belong to the message and stay.
TEST(Errors, VendorTagsRemoved) {
  EXPECT_EQ(stripVendorTags("[FreeTDS][SQL Server]Invalid object name 'X'."), "Invalid object name 'X'.");
  EXPECT_EQ(stripVendorTags("[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Login failed for user 'sa'."),
            "Login failed for user 'sa'.");
  EXPECT_EQ(stripVendorTags("no tags [here]"), "no tags [here]");
  EXPECT_EQ(stripVendorTags("[unclosed"), "[unclosed");
}

TEST(Errors, ServerErrorIsTheLastServerMessage) {
  std::vector<DiagRecord> records = {
      {"42S02", 208, "[FreeTDS][SQL Server]Invalid object name 'NOPE'."},
      {"42000", 8180, "[FreeTDS][SQL Server]Statement(s) could not be prepared."},
      {"HY000", 0, "[unixODBC][Driver Manager]something of its own"},
  };
  // Both 208 and 8180 carry the server's tag and the later one wins. The record after them, with
  // native number 0 and the driver manager's tag, is passed over although it is the last.
  EXPECT_EQ(statementErrorText(records, "db:1433"), "mssql: Statement(s) could not be prepared.");
  EXPECT_FALSE(isConnectionFailure(records));
}

TEST(Errors, BrokenConnection) {
  std::vector<DiagRecord> records = {{"08S01", 20004, "[FreeTDS][SQL Server]Read from the server failed"}};
  EXPECT_TRUE(isConnectionFailure(records));
  EXPECT_FALSE(isServerMessage(records[0]));  // FreeTDS's own code, despite the tag
  EXPECT_EQ(statementErrorText(records, "db:1433"),
            "mssql: lost the connection with host 'db:1433': Read from the server failed");
}

TEST(Errors, Connect) {
  std::vector<DiagRecord> login = {
      {"28000", 18456, "[FreeTDS][SQL Server]Login failed for user 'web'."},
      {"S1000", 0, "[FreeTDS][SQL Server]Unable to connect to data source"},
  };
  // The refused login is chosen over the general record behind it, and the host is not named in
  // this form.
  EXPECT_EQ(connectErrorText(login, "db:1433", ""), "mssql: login error: Login failed for user 'web'.");

  std::vector<DiagRecord> down = {
      {"S1000", 0, "[FreeTDS][SQL Server]Unable to connect to data source"},
      {"08S01", 20009, "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable or does not exist"},
  };
  // The third argument, when not empty, takes the place of whatever the records say and changes
  // the wording to a tcp failure.
  EXPECT_EQ(connectErrorText(down, "127.0.0.1:1433", "connection refused"),
            "mssql: unable to open tcp connection with host '127.0.0.1:1433': connection refused");
  // The same records without that argument: now the driver's text is used, and the specific second
  // record is preferred to the general first one.
  EXPECT_EQ(connectErrorText(down, "db\\SQL2", ""),
            "mssql: unable to connect to host 'db\\SQL2': Unable to connect: Adaptive Server is unavailable or "
            "does not exist");
  // A host that takes the connection and never answers: the time-out is the news.
  std::vector<DiagRecord> silent = {
      {"HYT00", 0, "[FreeTDS][SQL Server]Timeout expired"},
      {"08001", 0, "[FreeTDS][SQL Server]Unable to connect to data source"},
  };
  EXPECT_EQ(connectErrorText(silent, "db:1433", ""), "mssql: unable to connect to host 'db:1433': Timeout expired");
  EXPECT_EQ(lowerFirst("Connection refused"), "connection refused");
  // An abbreviation must keep its capitals, so the first letter is not lowered blindly.
  EXPECT_EQ(lowerFirst("TLS failure"), "TLS failure");
}

TEST(Errors, CodesBesideTheTexts) {
  // Callers tell errors apart by code; the SQLSTATE and native number of the
  // record behind the text stay available.
  struct Case {
    const char* what;
    // Picks the function under test: connectError when true, statementError when false.
    bool connect;
    std::vector<DiagRecord> records;
    Errc code;
    // Expected from the record that supplied the text. In "login refused" that is the first one,
    // so 28000 and 18456, not the S1000 and 0 of the second. Without records the state is empty
    // and the number 0.
    const char* state;
    long native;
  } cases[] = {
      {"server refuses the statement", false,
       {{"42S02", 208, "[FreeTDS][SQL Server]Invalid object name 'NOPE'."}, {"HY000", 0, "[unixODBC]x"}},
       Errc::kServer, "42S02", 208},
      {"connection lost", false, {{"08S01", 20004, "[FreeTDS][SQL Server]Read from the server failed"}},
       Errc::kConnectionLost, "08S01", 20004},
      {"driver trouble", false, {{"HY001", 0, "[unixODBC][Driver Manager]Memory allocation error"}}, Errc::kDriver,
       "HY001", 0},
      {"login refused", true,
       {{"28000", 18456, "[FreeTDS][SQL Server]Login failed for user 'web'."}, {"S1000", 0, "[FreeTDS]x"}},
       Errc::kLogin, "28000", 18456},
      {"silent host", true,
       {{"HYT00", 0, "[FreeTDS][SQL Server]Timeout expired"}, {"08001", 0, "[FreeTDS]Unable to connect"}},
       Errc::kConnect, "HYT00", 0},
      {"no records", true, {}, Errc::kConnect, "", 0},
  };
  for (const auto& c : cases) {
    base::Error e = c.connect ? connectError(c.records, "db:1433", "") : statementError(c.records, "db:1433");
    EXPECT_EQ(e.text, c.connect ? connectErrorText(c.records, "db:1433", "") : statementErrorText(c.records, "db:1433"))
        << c.what;
    // Comparing error codes compares the category as well as the number, so an equal number from
    // another category would fail here.
    EXPECT_EQ(e.code, make_error_code(c.code)) << c.what;
    // name() returns a C string; the std::string on the other side makes this a comparison of
    // characters, not of pointers.
    EXPECT_EQ(e.code.category().name(), std::string("sql")) << c.what;
    EXPECT_EQ(e.state, c.state) << c.what;
    EXPECT_EQ(e.native, c.native) << c.what;
  }
  // The text is deliberately unrelated: the code is enough to be recognised.
  EXPECT_TRUE(isNoRows(base::makeError("anything", make_error_code(Errc::kNoRows))));
  EXPECT_FALSE(isNoRows(base::makeError(std::string(kNoRows))));  // the text alone decides nothing
}

}  // namespace
}  // namespace sql
