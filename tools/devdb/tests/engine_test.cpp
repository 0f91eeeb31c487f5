/*
 * Runs SQL against a real database file and checks what comes back, down to the bytes of each
 * encoded row. The fixture opens a fresh database for each of its tests, and run() passes a
 * statement through Database::run, giving either a result set or an error with a number and
 * message. Tests then look at the column kinds, the row bytes or the error. The last three tests
 * need no database: they feed tables of texts to the declaration, decimal and date parsers.
 */
#include "tools/devdb/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "tools/devdb/text.h"

namespace devdb {
namespace {

// Gives every test its own table T with one filled row and one row of nulls, so a change made by
// one test does not reach the next.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side from sharing a file. A leftover
    // with the same name is deleted before opening, since CREATE TABLE would fail on an old T.
    path_ = ::testing::TempDir() + "devdb_engine_" + std::to_string(::getpid()) + ".db";
    std::remove(path_.c_str());
    auto d = Database::open(path_);
    ASSERT_TRUE(d) << d.error().text;
    db_ = std::move(*d);
    ASSERT_TRUE(db_->execScript(
        "CREATE TABLE T (i INT, s VARCHAR(10), n NVARCHAR(5), c CHAR(3), d DECIMAL(10,2), m MONEY, dt DATE,"
        " t DATETIME2(3), b BIT, f FLOAT, r REAL, big BIGINT);"
        "INSERT INTO T VALUES (1, 'ขอนแก่น', 'ก', 'a', 12.5, -3.25, '2024-03-05', '2024-03-05 10:11:12.345', 7, 0.5, 1.5, 5000000000);"
        "INSERT INTO T VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"));
  }
  void TearDown() override {
    // The database is closed before its file is removed. If SetUp failed to open it, db_ is null
    // and reset() does nothing.
    db_.reset();
    std::remove(path_.c_str());
  }
  // Only the name @p1 resolves, and only when the caller passes p1; any other name yields null,
  // which ParametersBindByName uses to provoke an error. The lambda holds the pointer, not a copy,
  // so the Value must outlive the call.
  std::variant<ExecResult, SqlError> run(const std::string& sql, const Value* p1 = nullptr) {
    return db_->run(
        sql, [p1](const std::string& n) { return n == "@p1" ? p1 : nullptr; },
        [](const std::string&) { return std::string(); }, true);
  }
  std::string path_;
  std::unique_ptr<Database> db_;
};

TEST_F(EngineTest, DeclaredTypesDecideColumnsAndEncodings) {
  // The three-part name has to reach the plain SQLite table T created in SetUp.
  auto res = run("SELECT i, s, n, c, d, m, dt, t, b, f, r, big FROM TAVINDB.dbo.T");
  ASSERT_TRUE(std::holds_alternative<ExecResult>(res)) << std::get<SqlError>(res).message;
  auto& r = std::get<ExecResult>(res);
  ASSERT_TRUE(r.hasResultSet);
  const Kind kinds[] = {Kind::kInt, Kind::kVarChar, Kind::kNVarChar, Kind::kChar, Kind::kDecimal, Kind::kMoney,
                        Kind::kDate, Kind::kDateTime2, Kind::kBit, Kind::kFloat, Kind::kReal, Kind::kBigInt};
  ASSERT_EQ(r.rs.cols.size(), 12u);
  for (size_t k = 0; k < 12; ++k) EXPECT_EQ(r.rs.cols[k].kind, kinds[k]) << k;
  // In the all-null row INT takes one zero byte, the three text columns take FF FF each, and the
  // remaining eight columns take one zero byte each: 15 bytes in all.
  ASSERT_EQ(r.rs.rows.size(), 2u);
  // Scaled values are sent as integers. 12.50 becomes 1250 (0x04E2) after a length and a sign
  // byte; -3.25 becomes -32500, high four bytes first; the date is day 738949 (0x0B4685) counted
  // from 0001-01-01.
  const std::string want =
      std::string("\x04\x01\x00\x00\x00", 5) +                             // INT 1
      std::string("\x07\x00\xA2\xCD\xB9\xE1\xA1\xE8\xB9", 9) +        // VARCHAR in code page 874
      std::string("\x02\x00\x01\x0E", 4) +                                 // NVARCHAR UTF-16
      std::string("\x03\x00" "a  ", 5) +                                   // CHAR(3) padded
      std::string("\x09\x01\xE2\x04\x00\x00\x00\x00\x00\x00", 10) +     // DECIMAL(10,2) 12.50
      std::string("\x08\xFF\xFF\xFF\xFF\x0C\x81\xFF\xFF", 9) +             // MONEY -3.2500
      std::string("\x03\x85\x46\x0B", 4);                                  // DATE 2024-03-05
  // Only the columns up to DATE are compared byte by byte; the later ones are covered by the kind
  // check above.
  EXPECT_EQ(r.rs.rows[0].substr(0, want.size()), want);
  // The NULL row: a null of every type.
  EXPECT_EQ(r.rs.rows[1], std::string(1, '\0') + std::string(6, '\xFF') + std::string(8, '\0'));
}

// An expression has no declared type, so the value decides: 1 fits INT, 5000000000 exceeds 32 bits
// and becomes BIGINT, and a bare NULL falls back to INT.
TEST_F(EngineTest, ComputedColumnsTakeTheirTypeFromValues) {
  auto res = run("SELECT 1 AS a, 5000000000 AS b, 1.5 AS c, N'x' AS d, NULL AS e, 'x' || 'y'");
  auto& r = std::get<ExecResult>(res);
  const Kind kinds[] = {Kind::kInt, Kind::kBigInt, Kind::kFloat, Kind::kNVarChar, Kind::kInt, Kind::kNVarChar};
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(r.rs.cols[k].kind, kinds[k]) << k;
  EXPECT_EQ(r.rs.cols[0].name, "a");
  EXPECT_EQ(r.rs.cols[5].name, "");  // no alias, no name
}

TEST_F(EngineTest, ParametersBindByName) {
  Value v;
  v.type = Value::Type::kText;
  v.s = "ขอนแก่น";
  auto res = run("SELECT i FROM dbo.T WHERE s = @p1", &v);
  EXPECT_EQ(std::get<ExecResult>(res).rs.rows.size(), 1u);
  // The binder knows only @p1, so @p2 counts as an undeclared variable.
  auto missing = run("SELECT i FROM T WHERE s = @p2", &v);
  ASSERT_TRUE(std::holds_alternative<SqlError>(missing));
  EXPECT_EQ(std::get<SqlError>(missing).number, 137);
}

TEST_F(EngineTest, ErrorsInSqlServersWords) {
  // A null message marks a statement that must succeed; its number is then not looked at.
  struct Case { const char* sql; int number; const char* message; };
  const Case cases[] = {
      {"SELECT * FROM TAVINDB.dbo.NOPE", 208, "Invalid object name 'TAVINDB.dbo.NOPE'."},
      {"SELECT nope FROM T", 207, "Invalid column name 'nope'."},
      {"SELEC 1", 102, "Incorrect syntax near 'SELEC'."},
      {"SELECT CAST('x' AS INT) + dt FROM T WHERE 0", 0, nullptr},
  };
  for (const auto& c : cases) {
    auto res = run(c.sql);
    if (!c.message) {
      EXPECT_TRUE(std::holds_alternative<ExecResult>(res)) << c.sql;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<SqlError>(res)) << c.sql;
    EXPECT_EQ(std::get<SqlError>(res).number, c.number);
    EXPECT_EQ(std::get<SqlError>(res).message, c.message);
  }
  // A value the declared type cannot hold is a conversion error, not garbage.
  ASSERT_TRUE(db_->execScript("INSERT INTO T (i, dt) VALUES ('abc', 'not a date');"));
  // SQLite stores 'abc' as text even in an INT column, so the insert succeeds and the mismatch
  // appears only on reading. One bad row fails the whole SELECT, although the two rows from SetUp
  // are valid.
  EXPECT_EQ(std::get<SqlError>(run("SELECT i FROM T")).number, 245);
  EXPECT_EQ(std::get<SqlError>(run("SELECT dt FROM T")).number, 241);
}

TEST_F(EngineTest, ThaiCollationOrdersLikeADictionaryAndIgnoresCase) {
  ASSERT_TRUE(db_->execScript(
      "CREATE TABLE P (n VARCHAR(50) COLLATE Thai_CI_AS);"
      "INSERT INTO P VALUES ('เลย'), ('สุรินทร์'), ('กาฬสินธุ์'), ('มหาสารคาม'), ('ขอนแก่น'), ('อุดรธานี'), ('ชัยภูมิ'),"
      " ('บุรีรัมย์'), ('นครราชสีมา'), ('ปทุมธานี'), ('หนองบัวลำภู');"));
  // The subquery sorts and group_concat joins the names in that order, so a single string shows
  // the whole ordering. By code point เลย would come last, because its leading vowel lies after
  // the consonants; here it sorts under ล, between มหาสารคาม and สุรินทร์.
  auto res = run("SELECT group_concat(n, ',') FROM (SELECT n FROM P ORDER BY n)");
  auto& r = std::get<ExecResult>(res);
  ASSERT_EQ(r.rs.rows.size(), 1u);
  // The aggregate is computed text: NVARCHAR, a 2-byte length, then UTF-16.
  std::string want = "กาฬสินธุ์,ขอนแก่น,ชัยภูมิ,นครราชสีมา,บุรีรัมย์,ปทุมธานี,มหาสารคาม,เลย,สุรินทร์,หนองบัวลำภู,อุดรธานี";
  // Drops the two length bytes so that only the text is compared.
  std::string got = r.rs.rows[0].substr(2);
  EXPECT_EQ(got, utf8ToUtf16le(want));
  struct Case { const char* a; const char* b; bool equal; };
  // Case and trailing spaces do not count, but a different tone mark does.
  const Case cases[] = {
      {"somchai", "SOMCHAI", true}, {"NM", "NM  ", true}, {"เก่า", "เก้า", false}, {"a", "b", false},
  };
  for (const auto& c : cases) {
    // COLLATE binds to the right operand, and SQLite then applies it to the whole comparison. The
    // result is an INT, 1 or 0, behind its length byte.
    auto eq = run(std::string("SELECT '") + c.a + "' = '" + c.b + "' COLLATE Thai_CI_AS");
    EXPECT_EQ(std::get<ExecResult>(eq).rs.rows[0], std::string(c.equal ? "\x04\x01\x00\x00\x00" : "\x04\x00\x00\x00\x00", 5))
        << c.a << " vs " << c.b;
  }
}

TEST(Decl, Table) {
  struct Case { const char* decl; Kind kind; int length, precision, scale; };
  // The table covers defaults (NUMERIC is 18,0, DATETIME2 has 7 digits, CHAR is 1 long), names in
  // either case, and lengths turned into -1: nvarchar(8000) is treated like MAX.
  const Case cases[] = {
      {"INTEGER", Kind::kInt, 0, 0, 0},         {"varchar(50)", Kind::kVarChar, 50, 0, 0},
      {"NVARCHAR(MAX)", Kind::kNVarChar, -1, 0, 0}, {"nvarchar(8000)", Kind::kNVarChar, -1, 0, 0},
      {"DECIMAL(9, 6)", Kind::kDecimal, 0, 9, 6}, {"NUMERIC", Kind::kNumeric, 0, 18, 0},
      {"DATETIME2", Kind::kDateTime2, 0, 0, 7},  {"FLOAT(24)", Kind::kReal, 0, 0, 0},
      {"CHAR", Kind::kChar, 1, 0, 0},            {"TEXT", Kind::kNVarChar, -1, 0, 0},
      {"VARBINARY(16)", Kind::kVarBinary, 16, 0, 0},
  };
  for (const auto& c : cases) {
    ColumnInfo col;
    ASSERT_TRUE(columnFromDecl(c.decl, col)) << c.decl;
    EXPECT_EQ(col.kind, c.kind) << c.decl;
    // A zero in the table means the length is not checked, as for types that declare none.
    if (c.length) EXPECT_EQ(col.length, c.length) << c.decl;
    EXPECT_EQ(col.precision, c.precision) << c.decl;
    EXPECT_EQ(col.scale, c.scale) << c.decl;
  }
  ColumnInfo col;
  EXPECT_FALSE(columnFromDecl("", col));
  EXPECT_FALSE(columnFromDecl("GEOGRAPHY", col));
}

TEST(ParseScaled, Table) {
  struct Case { const char* text; int p, s; bool ok; bool neg; long long mag; };
  // mag is the value times 10 to the power s, rounded half away from zero: -0.005 at scale 2 is
  // 0.5 units and gives 1 with neg set, while 0.004 gives 0. Ten digits do not fit precision 9, so
  // 1234567890 is refused.
  const Case cases[] = {
      {"12.5", 10, 2, true, false, 1250},     {"-0.005", 10, 2, true, true, 1},
      {"0.004", 10, 2, true, false, 0},       {"1e3", 10, 2, true, false, 100000},
      {"16.432200", 9, 6, true, false, 16432200}, {"123456789", 9, 0, true, false, 123456789},
      {"1234567890", 9, 0, false, false, 0},  {"abc", 9, 2, false, false, 0},
      {"", 9, 2, false, false, 0},            {"1.2.3", 9, 2, false, false, 0},
  };
  for (const auto& c : cases) {
    bool neg;
    unsigned __int128 mag;
    ASSERT_EQ(parseScaled(c.text, c.p, c.s, neg, mag), c.ok) << c.text;
    // neg and mag start uninitialised and are read only after a successful parse.
    if (!c.ok) continue;
    EXPECT_EQ(neg, c.neg) << c.text;
    EXPECT_EQ(static_cast<long long>(mag), c.mag) << c.text;
  }
}

TEST(ParseDateTime, Table) {
  struct Case { const char* text; bool ok; uint64_t units; };
  // Units are 100 ns ticks since midnight, so .345 seconds adds 3450000. A bare date gives 0, and
  // a trailing Z is accepted without shifting the time. Impossible dates, other date orders and
  // trailing text are refused.
  const Case cases[] = {
      {"2024-03-05", true, 0},
      {"2024-03-05 10:11:12.345", true, (10 * 3600 + 11 * 60 + 12) * 10000000ull + 3450000},
      {"2024-03-05T10:11", true, (10 * 3600 + 11 * 60) * 10000000ull},
      {"2024-03-05 10:11:12Z", true, (10 * 3600 + 11 * 60 + 12) * 10000000ull},
      {"2023-02-29", false, 0}, {"2024-13-01", false, 0}, {"2024-03-05 25:00", false, 0},
      {"05/03/2024", false, 0}, {"2024-03-05 junk", false, 0},
  };
  for (const auto& c : cases) {
    int64_t days;
    uint64_t units;
    ASSERT_EQ(parseDateTime(c.text, days, units), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(units, c.units) << c.text;
  }
}

}  // namespace
}  // namespace devdb
