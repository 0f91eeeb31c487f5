// The SQL Server client the application sees: a pool of connections safe for
// concurrent use, statements with positional parameters @p1, @p2, ... bound
// as Unicode text, and every column read as text.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/sql/errors.h"

namespace sql {

// One row, one text per column in select order.
using Row = std::vector<std::string>;
// The same as views of the cursor's own buffers.
using RowView = std::span<const std::string_view>;

// The text of the distinct outcome of a single-row query that found nothing.
inline constexpr std::string_view kNoRows = "sql: no rows in result set";

// A cursor over the rows of a query. Move-only; releases its statement (and
// gives its connection back to the pool) when closed or destroyed.
class Rows {
 public:
  class Impl;
  explicit Rows(std::unique_ptr<Impl> impl);
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  // Moves to the next row: false at the end or when the cursor failed
  // (err() then holds the failure).
  bool next();
  // The current row's columns as text, without copying: the views stay
  // valid until the next call of next() or close(). A NULL column fails the
  // read with "sql: Scan error on column index N, name \"X\": converting
  // NULL to string is unsupported".
  base::Result<RowView> view();
  // The same as a copy.
  base::Result<Row> read();
  // The failure that ended next(), if any.
  const base::Error* err() const;
  // Names of the columns in select order, while the cursor is open.
  std::vector<std::string> columns() const;
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

class Pool {
 public:
  class Impl;
  // Parses and checks the connection string; does not connect.
  static base::Result<std::shared_ptr<Pool>> open(std::string_view connectionString);
  explicit Pool(std::unique_ptr<Impl> impl);
  ~Pool();

  // Takes a connection (connecting and logging in when none is idle) and checks it.
  base::Status ping();
  // Runs a statement; arguments bind to @p1, @p2, ... as Unicode text. A
  // statement without arguments goes as a plain batch.
  base::Result<Rows> query(std::string_view statement, const std::vector<std::string>& args = {});
  // The first row of a query, read as text, or the error kNoRows.
  base::Result<Row> queryRow(std::string_view statement, const std::vector<std::string>& args = {});

  // Counters for tests and benchmarks.
  size_t idleCount() const;
  size_t openCount() const;

 private:
  std::unique_ptr<Impl> impl_;
};

inline bool isNoRows(const base::Error& e) { return is(e.code, Errc::kNoRows); }

}  // namespace sql
