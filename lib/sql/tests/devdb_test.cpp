// The client against the development database (a real TDS server over
// SQLite): text forms of every column type, NULL and error texts, the pool's
// idle limit and retry after the server dropped its connections, and
// concurrent slow queries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "lib/sql/sql.h"
#include "lib/sql/tests/devdb_process.h"

namespace sql {
namespace {

using testing::DevDb;

const char* kUser = "web";
// A password that would add attributes if it were spliced into the ODBC
// connection string unquoted.
const char* kPassword = "pw;UID=sa;x={y";

class DevDbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* binary = std::getenv("TAVIN_DEVDB");
    auto db = DevDb::start(binary ? binary : "", TAVIN_DEVDB_FIXTURE, std::string(kUser) + ":" + kPassword);
    if (!db) {
      startError = new std::string(db.error().text);
      return;
    }
    devdb = std::move(*db).release();
  }
  static void TearDownTestSuite() {
    delete controlPool;
    controlPool = nullptr;
    delete devdb;
    devdb = nullptr;
  }

  void SetUp() override {
    // Run by hand without TAVIN_DEVDB the tests are skipped; under ctest
    // (which sets it) a devdb that does not start is a failure.
    if (!devdb && !std::getenv("TAVIN_DEVDB")) GTEST_SKIP() << "TAVIN_DEVDB is not set";
    ASSERT_NE(devdb, nullptr) << "no development database: " << *startError;
    auto p = Pool::open(devdb->connString(kUser, kPassword));
    ASSERT_TRUE(p.ok()) << p.error().text;
    pool = *p;
  }
  void TearDown() override {
    if (devdb) control("reset");
  }

  // A control statement, on a pool of its own that keeps its connection
  // (so that it can switch logins back on).
  static void control(const std::string& command) {
    if (!controlPool) {
      auto p = Pool::open(devdb->connString(kUser, kPassword));
      ASSERT_TRUE(p.ok());
      controlPool = new std::shared_ptr<Pool>(*p);
    }
    auto r = (*controlPool)->query("EXEC devdb_control '" + command + "'");
    ASSERT_TRUE(r.ok()) << command << ": " << r.error().text;
    while (r->next()) {
    }
  }

  static DevDb* devdb;
  static std::string* startError;
  static std::shared_ptr<Pool>* controlPool;
  std::shared_ptr<Pool> pool;
};

DevDb* DevDbTest::devdb = nullptr;
std::string* DevDbTest::startError = nullptr;
std::shared_ptr<Pool>* DevDbTest::controlPool = nullptr;

TEST_F(DevDbTest, EveryTypeReadsAsText) {
  auto rows = pool->query("SELECT * FROM TYPES ORDER BY ID");
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  const std::vector<std::string> columns = {"ID", "I", "BI", "SI", "TI", "B", "F", "R", "D", "N", "M",
                                            "DT", "DTT", "DT2", "NV", "NC", "V", "C", "VB"};
  EXPECT_EQ(rows->columns(), columns);
  std::vector<Row> got;
  while (rows->next()) {
    auto row = rows->read();
    ASSERT_TRUE(row.ok()) << row.error().text;
    got.push_back(*row);
  }
  ASSERT_EQ(rows->err(), nullptr);
  const std::string thai = "\xe0\xb8\x81\xe0\xb8\xa3\xe0\xb8\xb8\xe0\xb8\x87\xe0\xb9\x80\xe0\xb8\x97\xe0\xb8\x9e";
  const std::vector<Row> want = {
      {"1", "42", "9007199254740993", "-32768", "255", "true", "3.14", "3.14", "12.500", "-0.50", "12.5000",
       "2025-03-05T00:00:00Z", "2025-03-05T13:04:05.123Z", "2025-03-05T13:04:05.1234567Z", thai, thai,
       thai, "abc", "\x01\x02\xff"},
      {"2", "-7", "0", "0", "0", "false", "1e+06", "1.5e-05", "0.000", "123456.78", "-123456789.1234",
       "1999-12-31T00:00:00Z", "1999-12-31T23:59:59Z", "0001-01-01T00:00:00Z", "plain", "", "", "", ""},
      {"3", "0", "-1", "1", "1", "true", "123456", "0.0001", "1.000", "0.00", "0.0000",
       "2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z", "2025-01-01T00:00:00.5Z", "\"'", "x", "y", "z", std::string(1, '\0')},
  };
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    for (size_t j = 0; j < columns.size(); ++j) {
      EXPECT_EQ(got[i][j], want[i][j]) << "row " << i + 1 << " column " << columns[j];
    }
  }
}

TEST_F(DevDbTest, NullFailsTheRead) {
  auto row = pool->queryRow("SELECT ID, NICK FROM PEOPLE WHERE ID = 2");
  ASSERT_FALSE(row.ok());
  EXPECT_EQ(row.error().text,
            "sql: Scan error on column index 1, name \"NICK\": converting NULL to string is unsupported");
  // The connection is fine afterwards.
  EXPECT_TRUE(pool->queryRow("SELECT ID FROM PEOPLE WHERE ID = 2").ok());
}

TEST_F(DevDbTest, ArgumentsBindAsUnicodeText) {
  const std::string thai = "\xe0\xb8\x8a\xe0\xb8\xb7\xe0\xb9\x88\xe0\xb8\xad";
  const std::string hostile = "x'; DROP TABLE PEOPLE; --";
  auto row = pool->queryRow("SELECT @p1 AS A, @p2 AS B, @p3 AS C", {thai, hostile, ""});
  ASSERT_TRUE(row.ok()) << row.error().text;
  EXPECT_EQ(*row, (Row{thai, hostile, ""}));
  auto found = pool->queryRow("SELECT NAME FROM PEOPLE WHERE CODE = @p1", {"B"});
  ASSERT_TRUE(found.ok()) << found.error().text;
  EXPECT_EQ((*found)[0], thai);
  auto none = pool->queryRow("SELECT NAME FROM PEOPLE WHERE CODE = @p1", {hostile});
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(isNoRows(none.error())) << none.error().text;
  EXPECT_TRUE(pool->queryRow("SELECT COUNT(*) FROM PEOPLE").ok());  // still there

  // Past 4000 UTF-16 units an argument is declared nvarchar(max) and comes
  // back in several parts.
  std::string longText;
  for (int i = 0; i < 3000; ++i) longText += thai.substr(0, 3) + "a";
  auto echoed = pool->queryRow("SELECT @p1 AS LONGTEXT", {longText});
  ASSERT_TRUE(echoed.ok()) << echoed.error().text;
  EXPECT_EQ((*echoed)[0], longText);
}

// A statement is prepared once per connection and its parameters bound to
// buffers it keeps: arguments of every length, short and long, in turn, on
// the same connection, each come back as sent.
TEST_F(DevDbTest, AKeptStatementTakesArgumentsOfAnyLength) {
  const std::string thai = "\xe0\xb8\x8a\xe0\xb8\xb7\xe0\xb9\x88\xe0\xb8\xad";
  std::string longText;
  for (int i = 0; i < 1500; ++i) longText += thai;  // 6000 UTF-16 units: nvarchar(max)
  const std::string sequence[] = {"a", longText, "", thai, longText + "b", std::string(300, 'x'), "b"};
  for (const auto& arg : sequence) {
    auto row = pool->queryRow("SELECT @p1 AS A, @p2 AS B", {arg, "2"});
    ASSERT_TRUE(row.ok()) << row.error().text;
    EXPECT_EQ(*row, (Row{arg, "2"})) << arg.size();
  }
  EXPECT_EQ(pool->openCount(), 1u);
}

TEST_F(DevDbTest, ServerErrorText) {
  auto rows = pool->query("SELECT * FROM NO_SUCH_TABLE");
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().text.rfind("mssql: ", 0), 0u) << rows.error().text;
  EXPECT_EQ(rows.error().text.find("[FreeTDS]"), std::string::npos) << rows.error().text;
  EXPECT_NE(rows.error().text.find("NO_SUCH_TABLE"), std::string::npos) << rows.error().text;
  EXPECT_EQ(pool->idleCount(), 1u);  // a server error leaves the connection usable
}

TEST_F(DevDbTest, LoginErrors) {
  auto wrong = Pool::open(devdb->connString(kUser, "not-the-password"));
  ASSERT_TRUE(wrong.ok());
  auto st = (*wrong)->ping();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text.rfind("mssql: login error: ", 0), 0u) << st.error().text;
  EXPECT_EQ(st.error().text.find("not-the-password"), std::string::npos);

  control("refuse-logins on");
  auto refused = pool->ping();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text.rfind("mssql: login error: ", 0), 0u) << refused.error().text;
  EXPECT_EQ(refused.error().text.find(kPassword), std::string::npos);
  control("refuse-logins off");
  EXPECT_TRUE(pool->ping().ok());
}

TEST_F(DevDbTest, BraceInPasswordIsRefusedAtOpen) {
  auto p = Pool::open(devdb->connString(kUser, "pw};UID=sa"));
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().text.find("\"password\""), std::string::npos) << p.error().text;
  EXPECT_EQ(p.error().text.find("pw}"), std::string::npos);
}

TEST_F(DevDbTest, NetworkErrorNamesTheAddress) {
  // A port that was free a moment ago: nothing listens there.
  auto other = DevDb::start(std::getenv("TAVIN_DEVDB"), TAVIN_DEVDB_FIXTURE, "a:b");
  ASSERT_TRUE(other.ok());
  const int port = (*other)->port();
  other->reset();
  auto p = Pool::open("server=127.0.0.1;port=" + std::to_string(port) + ";user id=a;password=b;encrypt=disable");
  ASSERT_TRUE(p.ok());
  auto st = (*p)->ping();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text, "mssql: unable to open tcp connection with host '127.0.0.1:" + std::to_string(port) +
                                 "': connection refused");
}

TEST_F(DevDbTest, AtMostTwoIdle) {
  std::vector<Rows> open;
  for (int i = 0; i < 4; ++i) {
    auto rows = pool->query("SELECT ID FROM PEOPLE");
    ASSERT_TRUE(rows.ok()) << rows.error().text;
    ASSERT_TRUE(rows->next());
    open.push_back(std::move(*rows));
  }
  EXPECT_EQ(pool->openCount(), 4u);
  open.clear();
  EXPECT_EQ(pool->idleCount(), 2u);
  EXPECT_EQ(pool->openCount(), 2u);
  // Rows left half-read gave back clean connections.
  auto row = pool->queryRow("SELECT COUNT(*) FROM PEOPLE");
  ASSERT_TRUE(row.ok()) << row.error().text;
  EXPECT_EQ((*row)[0], "3");
}

TEST_F(DevDbTest, FirstQueryAfterTheServerDroppedConnectionsSucceeds) {
  {
    auto a = pool->query("SELECT ID FROM PEOPLE");
    auto b = pool->query("SELECT ID FROM PEOPLE");
    ASSERT_TRUE(a.ok() && b.ok());
  }
  ASSERT_EQ(pool->idleCount(), 2u);
  control("kill-connections");
  auto row = pool->queryRow("SELECT NAME FROM PEOPLE WHERE CODE = @p1", {"A"});
  ASSERT_TRUE(row.ok()) << row.error().text;
  EXPECT_EQ((*row)[0], "Somchai");
  // Both dead connections were dropped; only the new one is left.
  EXPECT_EQ(pool->openCount(), 1u);
  EXPECT_EQ(pool->idleCount(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool->queryRow("SELECT COUNT(*) FROM PEOPLE").ok());
}

TEST_F(DevDbTest, ServerRestartBetweenQueries) {
  ASSERT_TRUE(pool->ping().ok());
  ASSERT_TRUE(devdb->restart().ok());
  auto row = pool->queryRow("SELECT COUNT(*) FROM PEOPLE");
  ASSERT_TRUE(row.ok()) << row.error().text;
  EXPECT_EQ(pool->openCount(), 1u);
}

TEST_F(DevDbTest, SlowQueriesRunAtOnce) {
  constexpr int kCallers = 6;
  constexpr int kDelayMs = 500;
  // Connections first, so that only the queries are timed.
  {
    std::vector<Rows> warm;
    for (int i = 0; i < kCallers; ++i) {
      auto r = pool->query("SELECT 1");
      ASSERT_TRUE(r.ok());
      warm.push_back(std::move(*r));
    }
  }
  control("delay " + std::to_string(kDelayMs));
  std::atomic<int> ok = 0;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&] {
      if (pool->queryRow("SELECT COUNT(*) FROM PEOPLE").ok()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(ok, kCallers);
  std::printf("%d queries with a %d ms delay took %lld ms together\n", kCallers, kDelayMs,
              static_cast<long long>(elapsed.count()));
  // One after the other they would need kCallers * 500 ms.
  EXPECT_LT(elapsed.count(), kCallers * kDelayMs / 2) << elapsed.count() << " ms";
}

}  // namespace
}  // namespace sql
