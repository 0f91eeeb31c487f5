// Runs statements on SQLite and turns their results into TDS column
// descriptions and encoded rows. One Database per client connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "lib/base/result.h"
#include "tools/devdb/tds.h"

struct sqlite3;

namespace devdb {

// An error as SQL Server reports it: number, state, severity class, text.
struct SqlError {
  int number = 50000;
  int state = 1;
  int cls = 16;
  std::string message;
};

struct ResultSet {
  std::vector<ColumnInfo> cols;
  std::vector<std::string> rows;  // encoded column values of each ROW token
};

struct ExecResult {
  bool hasResultSet = false;
  ResultSet rs;
  bool hasCount = false;  // INSERT, UPDATE, DELETE report the rows they touched
  int64_t count = 0;
};

// Finds the value bound to a parameter name as written in the statement
// ("@p1"); nullptr when none was supplied.
using ParamLookup = std::function<const Value*(const std::string& name)>;
// The value of @@NAME (upper case) as SQL text, or empty for NULL.
using GlobalLookup = std::function<std::string(const std::string& name)>;

// The TDS column type a declared SQLite column type stands for; false when
// the declaration says nothing devdb knows (the values then decide).
bool columnFromDecl(const std::string& decl, ColumnInfo& out);

// Parses "[-]digits[.digits][e±n]" into a magnitude scaled by 10^scale,
// rounded half away from zero; false when it is not a number or needs more
// than `precision` digits.
bool parseScaled(const std::string& text, int precision, int scale, bool& negative, unsigned __int128& mag);

// Parses "YYYY-MM-DD[( |T)HH:MM[:SS[.fffffff]]]" with an optional trailing
// "Z" or offset (ignored); days since 0001-01-01 and 100 ns units of the day.
bool parseDateTime(const std::string& text, int64_t& days, uint64_t& units100ns);

class Database {
 public:
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (creating when absent) the SQLite file and registers the T-SQL
  // functions devdb offers (DB_NAME, GETDATE, ISNULL, LEN, ...).
  static base::Result<std::unique_ptr<Database>> open(const std::string& path);

  // Runs a script of SQLite SQL as it is (for --init).
  base::Status execScript(const std::string& sql);

  // Runs one T-SQL statement after the rewrite. `dateTypes` is false for
  // TDS 7.2 clients, which know no DATE or DATETIME2: those go out as text.
  std::variant<ExecResult, SqlError> run(const std::string& tsql, const ParamLookup& params,
                                         const GlobalLookup& globals, bool dateTypes);

  // Plain statements the session needs (BEGIN, COMMIT, ROLLBACK).
  base::Status exec(const std::string& sql);
  bool inTransaction() const;

  // Shown by DB_NAME() and SUSER_SNAME().
  std::string currentDatabase = "master";
  std::string loginName;

 private:
  Database() = default;
  sqlite3* db_ = nullptr;
};

}  // namespace devdb
